#pragma once
// Translation of the device library's status codes and texts into this program's terms.
#include <cstddef>
#include <optional>
#include <string>

#include "adapters/tolvex/quz_exports.hpp"
#include "bridge/models/error_kind.hpp"

namespace halvora::tolvex {

using models::BridgeErrorKind;

// None for success (0), otherwise the kind the status stands for.
std::optional<BridgeErrorKind> map_quz_status(QuzStatus status);

// The text up to the first NUL (or the whole buffer); none when it is not valid UTF-8.
std::optional<std::string> c_buffer_to_string(const char* buffer, std::size_t size);

// Surrounding ASCII white space removed.
std::string trim_text(const std::string& text);

}  // namespace halvora::tolvex
