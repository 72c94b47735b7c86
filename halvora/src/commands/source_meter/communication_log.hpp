#pragma once
// The in-memory communication log of the source-meter engine: the newest 500 entries, shown by
// the page's log window. Appending never fails; a poisoned log drops entries silently.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace halvora::source_meter {

inline constexpr std::size_t kLogCapacity = 500;

struct SourceMeterLogEntry {
  std::uint64_t id = 0;
  std::string time;  // local "HH:MM:SS.mmm"
  std::string level;  // "info", "error", "tx", "rx"
  std::optional<std::string> resource;
  std::string operation;
  std::string message;
  std::optional<std::int32_t> status;
};

void to_json(nlohmann::ordered_json& j, const SourceMeterLogEntry& entry);

void source_meter_log(std::string level, std::optional<std::string> resource,
                      std::string operation, std::string message,
                      std::optional<std::int32_t> status = std::nullopt);
std::vector<SourceMeterLogEntry> source_meter_log_snapshot();
void source_meter_log_clear();

}  // namespace halvora::source_meter
