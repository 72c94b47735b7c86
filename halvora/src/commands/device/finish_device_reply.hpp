#pragma once
// The acquire answer: a supported, successful reply without a complete spectrum is a fault.
#include <optional>
#include <utility>
#include <vector>

#include "bridge/models/bridge_response.hpp"
#include "bridge/models/payload_records.hpp"

namespace halvora::commands {

using SpectrumLists =
    std::pair<std::optional<std::vector<double>>, std::optional<std::vector<double>>>;

models::BridgeResponse<models::SpectrumData> finish_device_reply(
    models::BridgeResponse<SpectrumLists> reply);

}  // namespace halvora::commands
