#include "bridge/models/bridge_response.hpp"

namespace halvora::models {

OrderedJson sorted_value(const nlohmann::json& value) {
  // nlohmann::json keeps object members in a std::map, so its iteration order is the byte order
  // of the keys; copying member by member preserves that order in the ordered document.
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      OrderedJson out = OrderedJson::object();
      for (const auto& [key, member] : value.items()) out[key] = sorted_value(member);
      return out;
    }
    case nlohmann::json::value_t::array: {
      OrderedJson out = OrderedJson::array();
      for (const auto& element : value) out.push_back(sorted_value(element));
      return out;
    }
    case nlohmann::json::value_t::boolean:
      return OrderedJson(value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return OrderedJson(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return OrderedJson(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return OrderedJson(value.get<double>());
    case nlohmann::json::value_t::string:
      return OrderedJson(value.get<std::string>());
    default:
      return OrderedJson(nullptr);
  }
}

}  // namespace halvora::models
