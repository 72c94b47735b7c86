#pragma once
// The shared reading rules of the request records: one field table per record, read in object
// form (keys in byte order, unknown keys skipped, missing required keys reported in field order)
// or array form (by position; a short array reports the first missing required position).
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/models/decoded.hpp"
#include "bridge/models/json_reasons.hpp"
#include "commands/source_meter/requests.hpp"

namespace halvora::source_meter::detail {

using models::Decoded;

// Element readers by field type; nested records provide their own overload through a table.
Decoded<std::string> read_element(const nlohmann::json& v, std::string*);
Decoded<double> read_element(const nlohmann::json& v, double*);
Decoded<std::uint32_t> read_element(const nlohmann::json& v, std::uint32_t*);
Decoded<bool> read_element(const nlohmann::json& v, bool*);
Decoded<std::vector<std::string>> read_element(const nlohmann::json& v, std::vector<std::string>*);
Decoded<std::vector<SourceMeterPulseListRowRequest>> read_element(
    const nlohmann::json& v, std::vector<SourceMeterPulseListRowRequest>*);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class R>
struct Field {
  const char* key;
  bool required;
  // Reads the value into the record; the error text on failure.
  std::function<std::optional<std::string>(const nlohmann::json&, R&)> read;
};

template <class R, class M>
Field<R> field(const char* key, M R::*member) {
  if constexpr (is_optional<M>::value) {
    using V = typename M::value_type;
    return {key, false, [member](const nlohmann::json& v, R& r) -> std::optional<std::string> {
              if (v.is_null()) {
                (r.*member).reset();
                return std::nullopt;
              }
              auto d = read_element(v, static_cast<V*>(nullptr));
              if (!d) return d.error();
              r.*member = std::move(d.value());
              return std::nullopt;
            }};
  } else {
    return {key, true, [member](const nlohmann::json& v, R& r) -> std::optional<std::string> {
              auto d = read_element(v, static_cast<M*>(nullptr));
              if (!d) return d.error();
              r.*member = std::move(d.value());
              return std::nullopt;
            }};
  }
}

template <class R>
Decoded<R> read_record(const nlohmann::json& value, const std::string& name,
                       const std::vector<Field<R>>& fields) {
  R record{};
  if (value.is_object()) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, element] : value.items()) {  // std::map: keys in byte order
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (key != fields[i].key) continue;
        if (auto error = fields[i].read(element, record)) return Decoded<R>::fail(*error);
        seen[i] = true;
        break;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i]) return Decoded<R>::fail(models::missing_field(fields[i].key));
    }
    return Decoded<R>::ok(std::move(record));
  }
  if (value.is_array()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= value.size()) {
        if (!fields[i].required) continue;
        return Decoded<R>::fail(models::invalid_length(
            i, "struct " + name + " with " + std::to_string(fields.size()) + " elements"));
      }
      if (auto error = fields[i].read(value[i], record)) return Decoded<R>::fail(*error);
    }
    if (value.size() > fields.size()) {
      return Decoded<R>::fail(models::invalid_length(value.size(), "fewer elements in array"));
    }
    return Decoded<R>::ok(std::move(record));
  }
  return Decoded<R>::fail(models::invalid_type(models::value_wording(value), "struct " + name));
}

}  // namespace halvora::source_meter::detail
