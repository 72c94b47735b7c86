#include "lib/args_text.hpp"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace halvora::lib {

namespace {

using nlohmann::json;

// Builds the value as the library's own reader does (a repeated key keeps its last value), taking
// strings and keys by move.
class MovingBuilder {
 public:
  MovingBuilder(json& root, models::RepeatedKeys* repeated) : root_(root), repeated_(repeated) {}

  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool value) { return put(value) != nullptr; }
  bool number_integer(json::number_integer_t value) { return put(value) != nullptr; }
  bool number_unsigned(json::number_unsigned_t value) { return put(value) != nullptr; }
  bool number_float(json::number_float_t value, const json::string_t&) {
    return put(value) != nullptr;
  }
  bool string(json::string_t& value) { return put(std::move(value)) != nullptr; }
  bool binary(json::binary_t& value) { return put(json::binary(std::move(value))) != nullptr; }
  bool start_object(std::size_t) {
    open(json::object());
    return true;
  }
  bool key(json::string_t& key) {
    json& object = *open_.back();
    if (repeated_ != nullptr) {
      if (object.contains(key)) {
        models::KeyPath path = path_;
        path.push_back(key);
        repeated_->push_back(std::move(path));
      }
      key_ = key;
    }
    slot_ = &object[std::move(key)];
    return true;
  }
  bool end_object() {
    close();
    return true;
  }
  bool start_array(std::size_t) {
    open(json::array());
    return true;
  }
  bool end_array() {
    close();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  void open(json container) {
    // The path to a container below the root: its key, or its position in its array.
    if (repeated_ != nullptr && !open_.empty()) {
      const json& parent = *open_.back();
      path_.push_back(parent.is_array() ? std::to_string(parent.size()) : key_);
    }
    open_.push_back(put(std::move(container)));
  }
  void close() {
    open_.pop_back();
    if (repeated_ != nullptr && !open_.empty()) path_.pop_back();
  }

  // Containers hold their children by value; only the open ones are pointed at, and an open
  // container is never moved while one of its children is being filled.
  json* put(json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  json& root_;
  models::RepeatedKeys* repeated_;
  std::vector<json*> open_;
  json* slot_ = nullptr;
  // Kept only while repeats are looked for: the path to the innermost open container below the
  // root, and the key last read.
  models::KeyPath path_;
  std::string key_;
};

}  // namespace

nlohmann::json parse_args_text(std::string_view text, models::RepeatedKeys* repeated) {
  json value;
  MovingBuilder builder(value, repeated);
  if (!json::sax_parse(text, &builder)) {
    if (repeated != nullptr) repeated->clear();
    return json(json::value_t::discarded);
  }
  return value;
}

}  // namespace halvora::lib
