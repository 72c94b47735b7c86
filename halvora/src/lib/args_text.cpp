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
  explicit MovingBuilder(json& root) : root_(root) {}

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
    open_.push_back(put(json::object()));
    return true;
  }
  bool key(json::string_t& key) {
    slot_ = &(*open_.back())[std::move(key)];
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    open_.push_back(put(json::array()));
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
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
  std::vector<json*> open_;
  json* slot_ = nullptr;
};

}  // namespace

nlohmann::json parse_args_text(std::string_view text) {
  json value;
  MovingBuilder builder(value);
  if (!json::sax_parse(text, &builder)) return json(json::value_t::discarded);
  return value;
}

}  // namespace halvora::lib
