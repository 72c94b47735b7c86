#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/models/json_writer.hpp"

namespace halvora::models {

// Vendor diagnostics and the answering session, carried beside a reply.
struct ResponseMeta {
  std::optional<std::int32_t> vendor_error_code;
  std::optional<std::string> vendor_error_message;
  std::optional<std::string> raw_function;
  std::optional<std::string> session_id;

  bool operator==(const ResponseMeta&) const = default;
};

void to_json(nlohmann::ordered_json& j, const ResponseMeta& meta);
void write_json(JsonWriter& w, const ResponseMeta& meta);

// Writes the "meta" member: the record, or null when there is none. Both envelopes end with it.
void write_meta_field(nlohmann::ordered_json& object, const std::optional<ResponseMeta>& meta);

// "ResponseMeta { vendor_error_code: Some(-3), vendor_error_message: None, ... }"
std::string diagnostic_text(const ResponseMeta& meta);
std::string diagnostic_text(const std::optional<ResponseMeta>& meta);

// A text in double quotes with backslash escapes, as diagnostics print texts.
std::string debug_quoted(const std::string& text);

}  // namespace halvora::models
