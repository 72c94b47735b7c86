#include "bridge/fs_bridge/settings_file.hpp"

#include <unistd.h>

#include <cerrno>

#include "bridge/fs_bridge/app_paths.hpp"
#include "bridge/fs_bridge/atomic_write.hpp"
#include "bridge/fs_bridge/file_read.hpp"
#include "bridge/fs_bridge/regular_file.hpp"

namespace halvora::fs_bridge {

StoreResult<std::optional<std::string>> read_settings() {
  auto path = settings_file_path();
  if (!path) return path.error();
  if (!path_exists(path.value())) return std::optional<std::string>{};
  auto text = read_text_file(path.value(), Utf8Policy::Strict);
  if (!text) return text.error();
  return std::optional<std::string>(std::move(text.value()));
}

StoreResult<std::string> write_settings(std::string_view content) {
  auto path = settings_file_path();
  if (!path) return path.error();
  if (auto made = create_folder(path.value().parent_path()); !made) return made.error();
  if (auto written = replace_file(path.value(), content); !written) return written.error();
  return path_text(path.value());
}

StoreResult<bool> delete_settings() {
  auto path = settings_file_path();
  if (!path) return path.error();
  if (!path_exists(path.value())) return false;
  // A folder of that name (or a link to one) is no settings file. unlink, not remove: remove
  // takes an empty folder with it, and a folder put there after this look must stay too.
  if (auto refused = refuse_folder(path.value())) return *refused;
  if (auto refused = refuse_unwritable(path.value(), "删除")) return *refused;
  if (::unlink(path.value().c_str()) != 0) {
    const int error_number = errno;
    if (error_number == EISDIR) {
      if (auto refused = refuse_folder(path.value())) return *refused;
    }
    return FileStoreError::os(error_number, "无法删除 " + path_text(path.value()));
  }
  return true;
}

}  // namespace halvora::fs_bridge
