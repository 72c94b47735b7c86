#pragma once
// Handing the instrument's front panel back: the bus's go-to-local message where the resource's
// bus has one, otherwise the command set's own command, otherwise a refusal that names the
// front-panel key.
#include <string_view>

#include "commands/source_meter/failure.hpp"
#include "commands/source_meter/requests.hpp"

namespace halvora::source_meter {

// True for GPIB, USB and LAN instrument sessions, whose VISA session can send go-to-local; false
// for serial lines and sockets, which have no such message.
bool resource_has_go_to_local(std::string_view resource);

Result<bool> source_meter_go_to_local_impl(const SourceMeterConnectRequest& request);

}  // namespace halvora::source_meter
