#pragma once
// One spectrum from each of several Tolvex devices in one call, each device driven through its
// own private copy of the device library, outside the session registry.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/acquisition_bridge/private_library_copy.hpp"
#include "bridge/acquisition_bridge/tolvex_multi_cache.hpp"
#include "bridge/models/bridge_response.hpp"
#include "bridge/models/decoded.hpp"
#include "bridge/models/payload_records.hpp"
#include "bridge/models/repeated_keys.hpp"

namespace halvora::acquisition_bridge {

struct TolvexMultiSpectrumRequest {
  std::string id;  // FTDI chip serial, as the scan lists it
  std::uint32_t integrationTimeUs = 0;
  std::uint32_t averageCount = 0;
  std::uint32_t smoothingWidth = 0;
};

// The "devices" argument: an array of request objects or four-element arrays. `repeated` holds
// the keys its text gave one object twice: a repeated field is refused, not taken at its last.
models::Decoded<std::vector<TolvexMultiSpectrumRequest>> decode_multi_spectrum_requests(
    const nlohmann::json& value, const models::RepeatedKeys& repeated = {});

// What the acquisition takes from its surroundings; tests replace the clock and the sink.
struct MultiSpectrumEnvironment {
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  // Receives the slow-call line (without its line end).
  std::function<void(const std::string&)> slow_line;
  std::function<StagedLibrary(const std::string&)> stage = stage_private_device_library;
};

// Closes the active session, then reads every requested device in order under the cache lock.
models::BridgeResponse<std::vector<models::DeviceSpectrum>> acquire_tolvex_multi_spectrum(
    const std::vector<TolvexMultiSpectrumRequest>& requests, TolvexMultiDeviceCacheLock& cache,
    const MultiSpectrumEnvironment& environment = {});

}  // namespace halvora::acquisition_bridge
