#pragma once
// Writing helpers shared by the record writers: an absent optional value is written as null.
#include <optional>

#include <nlohmann/json.hpp>

namespace halvora::models {

template <class T>
nlohmann::ordered_json optional_field(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace halvora::models
