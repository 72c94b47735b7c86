#pragma once
// The single-exchange operations: apply a source, switch the output, one query, raw writes.
#include "commands/source_meter/failure.hpp"
#include "commands/source_meter/requests.hpp"
#include "commands/source_meter/responses.hpp"

namespace halvora::source_meter {

Result<bool> source_meter_apply_source_impl(const SourceMeterApplySourceRequest& request);
Result<bool> source_meter_set_output_impl(const SourceMeterOutputRequest& request);
Result<SourceMeterQueryResult> source_meter_query_command_impl(
    const SourceMeterQueryRequest& request);
Result<bool> source_meter_write_commands_impl(const SourceMeterCommandRequest& request);

}  // namespace halvora::source_meter
