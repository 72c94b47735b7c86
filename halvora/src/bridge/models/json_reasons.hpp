#pragma once
// The JSON reader's refusal texts. Every decoder of the program (command arguments, request
// records, device selectors) words its failures with these, so the page sees one style.
#include <string>

#include <cstdint>

#include <nlohmann/json.hpp>

#include "bridge/models/decoded.hpp"

namespace halvora::models {

// The short fixed words that name the two numeric element types in expectations.
inline constexpr const char* kNumberWord = "f64";
inline constexpr const char* kU32Word = "u32";
inline constexpr const char* kU64Word = "u64";

// How an offending value is named: null, boolean `true`, integer `-1`, floating point `9600.0`,
// string "x", sequence, map.
std::string value_wording(const nlohmann::json& value);

std::string invalid_type(const std::string& found, const std::string& expected);
std::string invalid_value(const std::string& found, const std::string& expected);
std::string invalid_length(std::size_t length, const std::string& expected);
std::string missing_field(const std::string& key);
std::string duplicate_field(const std::string& key);

// A non-negative integer up to max; anything else is refused naming `word` as expected.
Decoded<std::uint64_t> decode_unsigned(const nlohmann::json& value, std::uint64_t max,
                                       const char* word);

// Shortest decimal form that reads back to the same double; whole values keep ".0".
std::string shortest_double(double value);

}  // namespace halvora::models
