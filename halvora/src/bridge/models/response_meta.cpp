/*
 * Gives a reply's diagnostics in two forms: JSON for the answer and a one-line text for
 * diagnostics, with the four members in the same order. An absent member is null in the JSON and a
 * bare None in the text, so a message that itself reads None stays distinct as Some("None").
 */
#include "bridge/models/response_meta.hpp"

#include <cstdio>

namespace halvora::models {

namespace {
std::string some_text(const std::optional<std::string>& value) {
  return value ? "Some(" + debug_quoted(*value) + ")" : "None";
}
}  // namespace

void to_json(nlohmann::ordered_json& j, const ResponseMeta& meta) { j = as_tree(meta); }

void write_json(JsonWriter& w, const ResponseMeta& meta) {
  w.begin_object();
  w.field("vendor_error_code", meta.vendor_error_code);
  w.field("vendor_error_message", meta.vendor_error_message);
  w.field("raw_function", meta.raw_function);
  w.field("session_id", meta.session_id);
  w.end_object();
}

void write_meta_field(nlohmann::ordered_json& object, const std::optional<ResponseMeta>& meta) {
  // A new key goes to the end of an ordered_json object, so the other members have to be in place
  // before this call if meta is to come last.
  object["meta"] = meta ? nlohmann::ordered_json(*meta) : nlohmann::ordered_json(nullptr);
}

std::string debug_quoted(const std::string& text) {
  std::string out = "\"";
  // Unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed char, pass the test
  // below 0x20 and be escaped instead of copied.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string diagnostic_text(const ResponseMeta& meta) {
  std::string code =
      meta.vendor_error_code ? "Some(" + std::to_string(*meta.vendor_error_code) + ")" : "None";
  return "ResponseMeta { vendor_error_code: " + code +
         ", vendor_error_message: " + some_text(meta.vendor_error_message) +
         ", raw_function: " + some_text(meta.raw_function) +
         ", session_id: " + some_text(meta.session_id) + " }";
}

std::string diagnostic_text(const std::optional<ResponseMeta>& meta) {
  return meta ? "Some(" + diagnostic_text(*meta) + ")" : "None";
}

}  // namespace halvora::models
