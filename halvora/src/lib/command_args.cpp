/*
 * Turns one argument of a page call into the typed value its command body reads, or into the
 * reason for refusing the call. decode_arg first settles the cases that need no look-up, then
 * finds the key and picks a decoder by ArgType. Text is handed on as a pointer into the call's
 * JSON, so that JSON must stay alive and unchanged while the arguments are in use.
 */
#include "lib/command_args.hpp"

#include "bridge/models/json_reasons.hpp"

namespace halvora::lib {

using models::Decoded;

namespace {

template <class T>
Decoded<ArgValue> lift(Decoded<T> decoded) {
  // The error passes through unchanged; a success is wrapped in the variant alternative of the
  // decoder's own type.
  if (!decoded) return Decoded<ArgValue>::fail(decoded.error());
  return Decoded<ArgValue>::ok(ArgValue(std::move(decoded.value())));
}

Decoded<ArgValue> decode_text(const nlohmann::json& value) {
  if (!value.is_string()) {
    return Decoded<ArgValue>::fail(models::invalid_type(models::value_wording(value), "a string"));
  }
  return Decoded<ArgValue>::ok(TextInCall{&value.get_ref<const std::string&>()});
}

}  // namespace

Decoded<ArgValue> decode_arg(const ArgSpec& spec, std::string_view command,
                             const nlohmann::json& args, bool bytes_payload,
                             const RecordDecoder& record_decoder, bool args_not_json,
                             const models::RepeatedKeys& repeated_keys) {
  using R = Decoded<ArgValue>;
  // Must precede the payload checks: an App argument is accepted even when the call carried bytes
  // or unparsable text.
  if (spec.type == ArgType::App) return R::ok(std::monostate{});

  const std::string key(spec.key);
  if (args_not_json) return R::fail("the arguments are not valid JSON");
  if (bytes_payload) {
    return R::fail("command " + std::string(command) + " expected a value for key " + key +
                   " but the IPC call used a bytes payload");
  }
  const nlohmann::json* value = nullptr;
  // Arguments that are valid JSON but no object, such as an array, count as having no keys.
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) value = &*it;
  }
  if (value == nullptr) {
    // An absent key gives the same empty optional as an explicit null further down.
    if (spec.type == ArgType::OptionalText) return R::ok(std::optional<std::string>{});
    return R::fail("command " + std::string(command) + " missing required key " + key);
  }

  switch (spec.type) {
    case ArgType::Text: return decode_text(*value);
    case ArgType::OptionalText: {
      if (value->is_null()) return R::ok(std::optional<std::string>{});
      auto text = decode_text(*value);
      if (!text) return text;
      return R::ok(std::optional<std::string>(*std::get<TextInCall>(text.value()).text));
    }
    case ArgType::Count: {
      auto n = models::decode_unsigned(*value, UINT64_MAX, models::kU64Word);
      if (!n) return R::fail(n.error());
      return R::ok(n.value());
    }
    case ArgType::U32: {
      auto n = models::decode_unsigned(*value, UINT32_MAX, models::kU32Word);
      if (!n) return R::fail(n.error());
      // The cast selects the uint32_t alternative, the one CommandArgs::u32() reads.
      return R::ok(static_cast<std::uint32_t>(n.value()));
    }
    case ArgType::Vendor: return lift(models::decode_vendor_kind(*value));
    case ArgType::Selector: return lift(models::decode_device_selector(*value));
    case ArgType::Level: return lift(models::decode_capability_level(*value));
    case ArgType::AnyJson: return R::ok(*value);
    case ArgType::Record: {
      if (!record_decoder) return R::fail("no decoder for key " + key);
      return lift(record_decoder(*value, models::repeated_below(repeated_keys, key)));
    }
    case ArgType::App: break;
  }
  return R::ok(std::monostate{});
}

}  // namespace halvora::lib
