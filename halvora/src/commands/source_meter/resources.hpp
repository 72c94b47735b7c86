#pragma once
// Finding instruments: the VISA resource scan, model identification by USB ids, and the
// resolution of a request's resource text into the resource that an operation opens.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/source_meter/failure.hpp"
#include "commands/source_meter/responses.hpp"

namespace halvora::source_meter {

Result<std::vector<std::string>> scan_visa_resources();
std::optional<std::string> classify_visa_resource(std::string_view resource);
bool visa_resource_matches_model(std::string_view model_id, std::string_view resource);
std::vector<SourceMeterResourceEntry> label_scanned_resources(const std::vector<std::string>& resources);

// An empty or placeholder resource becomes the one scanned resource identified as the model;
// "COMn" becomes "ASRLn::INSTR"; anything else is used as given (trimmed).
Result<std::string> resolve_visa_resource(std::string_view resource, std::string_view model_id);

}  // namespace halvora::source_meter
