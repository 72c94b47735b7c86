#pragma once
// Compact JSON text written straight into one growing buffer, without a document tree: a
// 4096-point spectrum answer would otherwise build and free some ten thousand tree nodes.
// The text is byte for byte what the tree's own dump gives for the same values.
#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace halvora::models {

class JsonWriter {
 public:
  JsonWriter() { out_.reserve(128); }

  void null() { value_prefix(), out_ += "null"; }
  void boolean(bool value) { value_prefix(), out_ += value ? "true" : "false"; }
  void number(std::int64_t value);
  void number(std::uint64_t value);
  // Shortest text that reads back to the same value ("700.0" for integral values); null when
  // the value is not finite.
  void number(double value);
  // A whole array of doubles, each written as number() writes it.
  void numbers(const double* values, std::size_t count);
  // The same for an array that answers repeat unchanged (a wavelength grid).
  void repeated_numbers(const std::vector<double>& values);
  // Throws nlohmann::json::exception for a text that is not valid UTF-8, as the tree does.
  void string(std::string_view text);
  // A complete JSON text written as it is.
  void raw(std::string_view json_text) { value_prefix(), out_ += json_text; }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void key(std::string_view name);
  // One member of an object: its key, then the value through `write_value`.
  template <class T>
  void field(std::string_view name, const T& value);

  // Room for `bytes` more without growing on the way: a long number array would otherwise
  // regrow (and copy) the buffer a dozen times.
  void reserve_more(std::size_t bytes) {
    if (out_.capacity() - out_.size() < bytes) {
      out_.reserve(std::max(out_.capacity() * 2, out_.size() + bytes));
    }
  }

  std::string take() { return std::move(out_); }

 private:
  void value_prefix() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  void open(char bracket) {
    value_prefix();
    out_ += bracket;
    first_ = true;
  }
  void close(char bracket) {
    out_ += bracket;
    first_ = false;
  }

  std::string out_;
  bool first_ = true;  // nothing written yet at this level, or a key was just written
};

// Writers of the scalar and container types that records are made of; records and envelopes
// add their own `write_json` beside their type.
inline void write_json(JsonWriter& w, bool value) { w.boolean(value); }
inline void write_json(JsonWriter& w, double value) { w.number(value); }
inline void write_json(JsonWriter& w, const std::string& value) { w.string(value); }
// Without it a text literal would turn into a boolean.
inline void write_json(JsonWriter& w, const char* value) { w.string(value); }
inline void write_json(JsonWriter& w, std::nullptr_t) { w.null(); }
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) void write_json(JsonWriter& w, T value) {
  if constexpr (std::is_signed_v<T>) {
    w.number(static_cast<std::int64_t>(value));
  } else {
    w.number(static_cast<std::uint64_t>(value));
  }
}
// A free JSON value keeps nlohmann's writing, every object's keys in ascending byte order.
void write_json(JsonWriter& w, const nlohmann::json& value);
inline void write_json(JsonWriter& w, const nlohmann::ordered_json& value) { w.raw(value.dump()); }

template <class T>
void write_json(JsonWriter& w, const std::optional<T>& value);
template <class T>
void write_json(JsonWriter& w, const std::vector<T>& values);

template <class T>
concept StreamWritable = requires(JsonWriter& w, const T& value) {
  write_json(w, value);
};

// Any value: through its own writer, or, for a type that only has a tree converter
// (`to_json(ordered_json&, const T&)`), through the tree, so such records still fit anywhere.
template <class T>
void write_value(JsonWriter& w, const T& value) {
  if constexpr (StreamWritable<T>) {
    write_json(w, value);
  } else {
    w.raw(nlohmann::ordered_json(value).dump());
  }
}

template <class T>
void write_json(JsonWriter& w, const std::optional<T>& value) {
  if (value) {
    write_value(w, *value);
  } else {
    w.null();
  }
}

template <class T>
void write_json(JsonWriter& w, const std::vector<T>& values) {
  if constexpr (std::is_same_v<T, double>) {
    w.numbers(values.data(), values.size());
    return;
  }
  // 24 bytes hold any double or 64-bit integer, one more the separator.
  if constexpr (std::is_arithmetic_v<T>) w.reserve_more(values.size() * 25 + 2);
  w.begin_array();
  for (const auto& value : values) write_value(w, value);
  w.end_array();
}

template <class T>
void JsonWriter::field(std::string_view name, const T& value) {
  key(name);
  write_value(*this, value);
}

// Compact JSON text of any record or envelope. Throws nlohmann::json::exception when a text is
// not valid UTF-8; the dispatcher turns that into a rejected call.
template <class T>
std::string to_json_text(const T& value) {
  JsonWriter w;
  write_value(w, value);
  return w.take();
}

// The tree of a value that has a stream writer, for code that still assembles trees.
template <class T>
nlohmann::ordered_json as_tree(const T& value) {
  return nlohmann::ordered_json::parse(to_json_text(value));
}

}  // namespace halvora::models
