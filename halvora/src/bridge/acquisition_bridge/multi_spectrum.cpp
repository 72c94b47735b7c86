/*
 * Reads one spectrum from each requested device in turn, using one cached library copy per device
 * id. The registry's own session is closed first, and then the cache lock is held for the whole
 * run, so concurrent calls on the same cache are serialised. For each device the steps are stage
 * and load, open, set parameters, read the wavelength table and read intensities; what the cache
 * entry already records is skipped. The first failure ends the call and discards spectra already
 * read. Step times are collected along the way and logged only when the call was slow.
 */
#include "bridge/acquisition_bridge/multi_spectrum.hpp"

#include <cstdio>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bridge/device_bridge/shared_app_service.hpp"
#include "bridge/models/json_reasons.hpp"
#include "commands/source_meter/record_reader.hpp"

namespace halvora::acquisition_bridge {

using models::BridgeErrorKind;
using models::DeviceSpectrum;
using models::VendorKind;
using Clock = std::chrono::steady_clock;
using Reply = models::BridgeResponse<std::vector<DeviceSpectrum>>;

namespace {

constexpr double kSlowCallMs = 500.0;
// Same value as the constant of this name in the tolvex namespace, but defined separately, so the
// two have to be changed together.
constexpr std::uint32_t kMinIntegrationTimeUs = 60;

// Whole seconds and the nanosecond remainder are converted separately and then added. For
// 1,500,000,000 ns that is 1 + 0.5 seconds, giving 1500.0 ms.
double elapsed_ms(Clock::time_point from, Clock::time_point to) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
  return (static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9) *
         1000.0;
}

// Raises values that are too low instead of refusing them: a request of 0, 0, 0 becomes 60 us, 1
// average and smoothing width 1. The result is also what the cache compares, so requests for 10 us
// and 60 us count as the same setting.
AppliedParameters wanted_parameters(const TolvexMultiSpectrumRequest& request) {
  return {request.integrationTimeUs < kMinIntegrationTimeUs ? kMinIntegrationTimeUs
                                                            : request.integrationTimeUs,
          request.averageCount == 0 ? 1u : request.averageCount,
          request.smoothingWidth == 0 ? 1u : request.smoothingWidth};
}

// An engaged status is an error and an empty one is success. The calls stop at the first error, so
// the device may be left with only the earlier values changed.
tolvex::SdkStatus apply_parameters(const tolvex::TolvexSdk& sdk, const AppliedParameters& p) {
  const auto& [integration, average, smoothing] = p;
  if (auto kind = tolvex::tolvex_sdk_set_integration_time(sdk, integration)) return kind;
  if (auto kind = tolvex::tolvex_sdk_set_average_number(sdk, average)) return kind;
  // Devices without stored smoothing are read all the same.
  auto kind = tolvex::tolvex_sdk_set_stored_smoothing_width(sdk, smoothing);
  if (kind && *kind != BridgeErrorKind::UnsupportedFeature) return kind;
  return std::nullopt;
}

Reply failure(BridgeErrorKind kind) { return Reply::failure(VendorKind::Tolvex, kind); }

// A failure of one of several devices names it, as a session's answer names its session: the
// operator has to know which one to look at.
Reply device_failure(BridgeErrorKind kind, const std::string& id) {
  return Reply::failure(VendorKind::Tolvex, kind,
                        models::ResponseMeta{std::nullopt, "光谱仪 " + id, std::nullopt, id});
}

// Closes whatever session the registry holds: a chip cannot be owned twice. The close reply
// when it failed and the session is kept, nothing when the devices are free.
std::optional<Reply> close_registry_session() {
  auto state = device_bridge::shared_app_service().lock();
  if (state.poisoned()) return Reply::state_unavailable();
  // Without an active session there is nothing to close, and the acquisition may go on.
  if (!state->registry.active_session_id()) return std::nullopt;
  auto closed = state->close_active();
  // What counts is whether the session is gone: a close that reported an error but left no active
  // session does not block the acquisition.
  if (closed.success || !state->registry.active_session_id()) return std::nullopt;
  // Rebuilt field by field because the payload type differs. Success is false and the data empty,
  // while the vendor, support flag, error and meta of the failed close are kept.
  return Reply{closed.vendor, closed.supported, false, std::nullopt, closed.error, closed.meta};
}

}  // namespace

models::Decoded<std::vector<TolvexMultiSpectrumRequest>> decode_multi_spectrum_requests(
    const nlohmann::json& value, const models::RepeatedKeys& repeated) {
  using R = models::Decoded<std::vector<TolvexMultiSpectrumRequest>>;
  namespace d = source_meter::detail;
  using Q = TolvexMultiSpectrumRequest;
  // The order matters for requests given as arrays, whose elements have no keys: id, integration
  // time, average count, smoothing width.
  static const std::vector<d::Field<Q>> fields = {
      d::field("id", &Q::id), d::field("integrationTimeUs", &Q::integrationTimeUs),
      d::field("averageCount", &Q::averageCount), d::field("smoothingWidth", &Q::smoothingWidth)};
  if (!value.is_array())
    return R::fail(models::invalid_type(models::value_wording(value), "a sequence"));
  std::vector<Q> requests;
  for (const auto& element : value) {
    // The index of the current element as text, since it equals the number of requests already
    // decoded. A repeated path of "1", "averageCount" therefore matches only the second element.
    const std::string position = std::to_string(requests.size());
    for (const auto& path : repeated) {
      if (path.size() != 2 || path[0] != position) continue;
      for (const auto& f : fields) {
        // Checked before the record is read, so a repeated field is reported ahead of any other
        // problem in the same element. Repeated keys that are not fields of the request are passed
        // over here.
        if (path[1] == f.key) return R::fail(models::duplicate_field(f.key));
      }
    }
    auto request = d::read_record(element, "TolvexMultiSpectrumRequest", fields);
    if (!request) return R::fail(request.error());
    requests.push_back(std::move(request.value()));
  }
  return R::ok(std::move(requests));
}

Reply acquire_tolvex_multi_spectrum(const std::vector<TolvexMultiSpectrumRequest>& requests,
                                    TolvexMultiDeviceCacheLock& cache,
                                    const MultiSpectrumEnvironment& environment) {
  if (requests.empty()) return failure(BridgeErrorKind::InvalidParameter);
  // Runs before the cache lock is taken. The registry lock is local to that helper and released
  // when it returns, so the two locks are not held together here.
  if (auto refused = close_registry_session()) return *refused;

  auto held = cache.lock();
  if (held.poisoned()) return failure(BridgeErrorKind::SdkInternalError);
  // Taken after the lock is obtained, so time spent waiting for another acquisition does not count
  // as slowness.
  const Clock::time_point started = environment.now();

  std::vector<DeviceSpectrum> results;
  std::vector<std::string> timing_lines;
  for (const auto& request : requests) {
    auto found = held->entries.find(request.id);
    if (found == held->entries.end()) {
      // Staging and loading happen only for an id not in the cache. If either fails no entry is
      // added, so the next call tries both again.
      StagedLibrary staged = environment.stage(request.id);
      if (const auto* kind = std::get_if<BridgeErrorKind>(&staged)) {
        return device_failure(*kind, request.id);
      }
      auto loaded = tolvex::load_library_at(std::get<std::filesystem::path>(staged));
      if (!loaded.ok()) return device_failure(loaded.error(), request.id);
      found = held->entries
                  .emplace(request.id,
                           CachedTolvexDevice{std::move(loaded.value()), false, {}, std::nullopt})
                  .first;
    }
    CachedTolvexDevice& device = found->second;
    // A device that failed is closed and forgotten, so a replugged device is opened afresh. A
    // value the library refused before sending says nothing about the device.
    auto failed = [&](BridgeErrorKind kind) {
      if (kind != BridgeErrorKind::InvalidParameter) device.reset();
      return device_failure(kind, request.id);
    };

    // The clock for the steps starts after staging and loading, so that work shows in the total
    // but not in any step, and the steps can add up to less than the total.
    Clock::time_point mark = environment.now();
    // Returns the time since the previous mark and moves the mark forward, so consecutive calls
    // measure adjacent intervals. A skipped step shows as about 0.0.
    auto step_ms = [&] {
      const Clock::time_point now = environment.now();
      const double ms = elapsed_ms(mark, now);
      mark = now;
      return ms;
    };

    if (!device.opened) {
      auto opened =
          tolvex::tolvex_sdk_open_device(device.binding, models::VendorDeviceId{request.id});
      if (!opened.ok()) return failed(opened.error());
      device.opened = true;
    }
    const double open_ms = step_ms();

    const AppliedParameters wanted = wanted_parameters(request);
    // An empty record compares unequal to any wanted values, so a fresh or reset device is always
    // configured. Equal values save all three SDK calls.
    if (device.applied != wanted) {
      // A failure part-way leaves the device with some of the new values: nothing recorded
      // then, so the next call sends all three again.
      device.applied.reset();
      if (auto kind = apply_parameters(device.binding, wanted)) return failed(*kind);
      device.applied = wanted;
    }
    const double set_ms = step_ms();

    // The table is read once per opening and reused; reset() clears it. An empty table counts as
    // not read.
    if (device.wavelengths.empty()) {
      auto table = tolvex::tolvex_sdk_read_wavelengths(device.binding);
      if (!table.ok()) return failed(table.error());
      device.wavelengths = std::move(table.value());
    }
    const double wavelength_ms = step_ms();

    auto intensities =
        tolvex::tolvex_sdk_read_intensities(device.binding, device.wavelengths.size());
    if (!intensities.ok()) return failed(intensities.error());
    const double spectrum_ms = step_ms();

    timing_lines.push_back(fmt::format("{} open={:.1f} set={:.1f} wl={:.1f} spec={:.1f} count={}",
                                       request.id, open_ms, set_ms, wavelength_ms, spectrum_ms,
                                       device.wavelengths.size()));
    // The wavelengths are copied because the cache keeps its table for the next call; the
    // intensities are moved.
    results.push_back(
        DeviceSpectrum{request.id, device.wavelengths, std::move(intensities.value())});
  }

  const double total_ms = elapsed_ms(started, environment.now());
  // Strictly greater: a call of exactly 500.0 ms is not logged.
  if (total_ms > kSlowCallMs) {
    std::string line = fmt::format("[tolvex_multi:slow] total={:.1f}ms {}", total_ms,
                                   fmt::join(timing_lines, " | "));
    if (environment.slow_line) {
      environment.slow_line(line);
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }
  return Reply::ok(VendorKind::Tolvex, std::move(results));
}

}  // namespace halvora::acquisition_bridge
