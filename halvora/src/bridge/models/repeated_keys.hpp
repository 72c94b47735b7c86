#pragma once
// Where a JSON text gave one object the same key more than once. The parsed value keeps the last
// of them, as the JSON library does; a reader that refuses a repeated key looks here.
#include <string>
#include <string_view>
#include <vector>

namespace halvora::models {

// From the root to the repeated member: object keys, and array positions in decimal.
using KeyPath = std::vector<std::string>;
using RepeatedKeys = std::vector<KeyPath>;

// The repeats inside the root's member `key`, with their paths starting below it.
inline RepeatedKeys repeated_below(const RepeatedKeys& repeated, std::string_view key) {
  RepeatedKeys below;
  for (const auto& path : repeated) {
    if (path.size() > 1 && path.front() == key) below.emplace_back(path.begin() + 1, path.end());
  }
  return below;
}

}  // namespace halvora::models
