#pragma once
// Argument types of page commands, and the decoded arguments a body receives.
#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/models/decoded.hpp"
#include "bridge/models/identifiers.hpp"
#include "bridge/models/repeated_keys.hpp"

namespace halvora::lib {

enum class ArgType {
  App,           // supplied by the host from the calling window; never read from the JSON
  Text,
  OptionalText,
  Count,         // unsigned 64-bit
  U32,
  Vendor,
  Selector,
  Level,
  AnyJson,       // any value, null included, but the key is required
  Record,        // decoded by the decoder its body registers (request records, device lists)
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

// Takes the argument's value and the keys its text repeated, their paths starting inside it.
using RecordDecoder =
    std::function<models::Decoded<std::any>(const nlohmann::json&, const models::RepeatedKeys&)>;

// A text argument left where it lies in the call's JSON: a file's content may run to hundreds of
// MiB, and the decoded arguments never outlive the call that holds that JSON.
struct TextInCall {
  const std::string* text;
};

using ArgValue = std::variant<std::monostate, std::string, TextInCall, std::optional<std::string>,
                              std::uint64_t, std::uint32_t, models::VendorKind,
                              models::DeviceSelector, models::BridgeCapabilityLevel,
                              nlohmann::json, std::any>;

class CommandArgs {
 public:
  CommandArgs() = default;
  explicit CommandArgs(std::size_t expected) { values_.reserve(expected); }

  void add(std::string_view key, ArgValue value) { values_.emplace_back(key, std::move(value)); }

  const std::string& text(std::string_view key) const {
    const ArgValue& value = find(key);
    if (const auto* in_call = std::get_if<TextInCall>(&value)) return *in_call->text;
    return std::get<std::string>(value);
  }
  const std::optional<std::string>& optional_text(std::string_view key) const {
    return get<std::optional<std::string>>(key);
  }
  std::uint64_t count(std::string_view key) const { return get<std::uint64_t>(key); }
  std::uint32_t u32(std::string_view key) const { return get<std::uint32_t>(key); }
  models::VendorKind vendor() const { return get<models::VendorKind>("vendor"); }
  const models::DeviceSelector& selector() const { return get<models::DeviceSelector>("selector"); }
  models::BridgeCapabilityLevel level() const {
    return get<models::BridgeCapabilityLevel>("level");
  }
  const nlohmann::json& json(std::string_view key) const { return get<nlohmann::json>(key); }
  template <class T>
  const T& record(std::string_view key) const {
    return std::any_cast<const T&>(get<std::any>(key));
  }

 private:
  const ArgValue& find(std::string_view key) const {
    for (const auto& [k, v] : values_) {
      if (k == key) return v;
    }
    throw std::logic_error("command argument not declared: " + std::string(key));
  }
  template <class T>
  const T& get(std::string_view key) const {
    return std::get<T>(find(key));
  }
  std::vector<std::pair<std::string_view, ArgValue>> values_;
};

// Decodes one argument by its type; the failure is the reason of the "invalid args" text. A Text
// value refers into `args`, which must outlive it.
models::Decoded<ArgValue> decode_arg(const ArgSpec& spec, std::string_view command,
                                     const nlohmann::json& args, bool bytes_payload,
                                     const RecordDecoder& record_decoder, bool args_not_json,
                                     const models::RepeatedKeys& repeated_keys = {});

}  // namespace halvora::lib
