/*
 * Keeps the newest log entries in one process-wide deque behind a poisonable mutex and turns
 * entries into JSON objects. Appending stamps an entry with an id and the local time, pushes it at
 * the back and drops the oldest from the front. A snapshot copies the deque, so its reader works
 * on the copy without the lock. Append, snapshot and clear each look for a poisoned lock first and
 * then do nothing or return an empty list.
 */
#include "commands/source_meter/communication_log.hpp"

#include <atomic>
#include <chrono>
#include <ctime>
#include <deque>

#include <fmt/format.h>

#include "bridge/models/json_fields.hpp"
#include "lib/text.hpp"
#include "lib/poison_mutex.hpp"

namespace halvora::source_meter {

using namespace halvora::text;

namespace {

lib::PoisonableMutex<std::deque<SourceMeterLogEntry>>& debug_log() {
  static lib::PoisonableMutex<std::deque<SourceMeterLogEntry>> log;
  return log;
}

// Taken before the log's lock, so two threads that log at once can land in the deque in the
// opposite order to their ids. Clearing the log does not restart the count.
std::atomic<std::uint64_t> next_id{1};

std::string local_time_text() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder keeps only the part within the current second: 12345 ms since the epoch leaves
  // 345.
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  return fmt::format("{:02}:{:02}:{:02}.{:03}", local.tm_hour, local.tm_min, local.tm_sec,
                     static_cast<int>(millis.count()));
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const SourceMeterLogEntry& entry) {
  j = nlohmann::ordered_json::object();
  j["id"] = entry.id;
  j["time"] = entry.time;
  j["level"] = entry.level;
  j["resource"] = models::optional_field(entry.resource);
  j["operation"] = entry.operation;
  j["message"] = entry.message;
  j["status"] = models::optional_field(entry.status);
}

void source_meter_log(std::string level, std::optional<std::string> resource,
                      std::string operation, std::string message,
                      std::optional<std::int32_t> status) {
  // Built before the lock is taken, so formatting the time and trimming the message do not hold up
  // other threads.
  SourceMeterLogEntry entry{next_id.fetch_add(1), local_time_text(), std::move(level),
                            std::move(resource), std::move(operation),
                            std::string(trim_end(message)), status};
  auto log = debug_log().lock();
  if (log.poisoned()) return;
  log->push_back(std::move(entry));
  while (log->size() > kLogCapacity) log->pop_front();
}

std::vector<SourceMeterLogEntry> source_meter_log_snapshot() {
  auto log = debug_log().lock();
  if (log.poisoned()) return {};
  return {log->begin(), log->end()};
}

void source_meter_log_clear() {
  auto log = debug_log().lock();
  if (!log.poisoned()) log->clear();
}

}  // namespace halvora::source_meter
