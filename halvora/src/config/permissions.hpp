#pragma once
// Which of the host's own operations (the reserved "plugin:" command names) a window of the
// page may call. The program's commands never pass through here.
#include <span>
#include <string>
#include <string_view>

namespace halvora::config {

struct PermissionGrant {
  std::span<const std::string_view> window_labels;
  std::span<const std::string_view> operations;
};

const PermissionGrant& page_window_grant();

// Reserved names travel through the same channel as the program's commands.
bool is_host_operation(std::string_view command);

bool is_operation_granted(std::string_view window_label, std::string_view operation);

// The rejection text of a refused call.
std::string operation_denied_text(std::string_view window_label, std::string_view operation);

}  // namespace halvora::config
