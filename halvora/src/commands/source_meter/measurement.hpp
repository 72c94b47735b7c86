#pragma once
// Taking readings: read once (the source unchanged) and one sweep point (a new level, then a
// reading), in the command set of the effective protocol id.
#include <string_view>

#include "commands/source_meter/failure.hpp"
#include "commands/source_meter/requests.hpp"
#include "commands/source_meter/responses.hpp"

namespace halvora::source_meter {

// The first number of a reply.
Result<double> parse_source_meter_reading(std::string_view reply);
SourceMeterFailure invalid_parameter_failure(std::string message);

Result<SourceMeterReading> source_meter_read_once_impl(const SourceMeterReadRequest& request);
Result<SourceMeterReading> source_meter_sweep_point_impl(
    const SourceMeterSweepPointRequest& request);

}  // namespace halvora::source_meter
