#pragma once
// Reading a command's JSON arguments from the text a host received.
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/models/repeated_keys.hpp"

namespace halvora::lib {

// The JSON value of `text`, or a discarded value when it is not JSON. Parses as
// nlohmann::json::parse does, except that each string is moved out of the reader's buffer into
// the value instead of copied: the content of a file to write arrives as one string that may
// run to hundreds of MiB. Where an object repeats a key, its path goes to `repeated` when given.
nlohmann::json parse_args_text(std::string_view text, models::RepeatedKeys* repeated = nullptr);

}  // namespace halvora::lib
