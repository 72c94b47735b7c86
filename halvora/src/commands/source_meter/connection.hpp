#pragma once
// Connecting opens (or keeps) the one cached instrument session and asks the instrument who it
// is; disconnecting closes it (close_cached_visa_session).
#include "commands/source_meter/failure.hpp"
#include "commands/source_meter/requests.hpp"
#include "commands/source_meter/responses.hpp"

namespace halvora::source_meter {

Result<SourceMeterConnectResult> source_meter_connect_session(
    const SourceMeterConnectRequest& request);

}  // namespace halvora::source_meter
