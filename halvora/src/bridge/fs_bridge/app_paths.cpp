#include "bridge/fs_bridge/app_paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "lib/text.hpp"
#include "platform/executable_path.hpp"

namespace halvora::fs_bridge {

using namespace halvora::text;

namespace {

// A drive path ("D:\Lab\x.json", "D:/x", "D:", "D:x") or a network path ("\\server\share"), as
// a settings file written on Windows holds them. Taken here they would name a file below the
// working directory (or below the root), not the one the operator meant.
bool is_windows_path(std::string_view text) {
  const char letter = text.empty() ? '\0' : static_cast<char>(text[0] | 0x20);
  const bool drive = text.size() >= 2 && letter >= 'a' && letter <= 'z' && text[1] == ':';
  return drive || text.starts_with("\\\\");
}

}  // namespace

StoreResult<stdfs::path> page_path(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return FileStoreError::own(StoreErrorKind::InvalidInput, "路径中含有空字符");
  }
  if (is_windows_path(text)) {
    return FileStoreError::own(StoreErrorKind::InvalidInput,
                               "本系统不接受 Windows 路径: " + utf8_lossy(text));
  }
  std::string native(text);
  std::replace(native.begin(), native.end(), '\\', '/');
  return stdfs::path(std::move(native));
}

std::string path_text(const stdfs::path& path) { return utf8_lossy(path.native()); }

bool path_exists(const stdfs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool is_folder(const stdfs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_plain_file(const stdfs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

StoreResult<Done> create_folder(const stdfs::path& folder) {
  std::error_code error;
  stdfs::create_directories(folder, error);
  if (error) return FileStoreError::os(error, "无法创建文件夹 " + path_text(folder));
  return Done{};
}

StoreResult<stdfs::path> app_root_dir() {
  if (const char* overridden = std::getenv(kAppDirVariable); overridden && *overridden) {
    return stdfs::path(overridden);
  }
  std::error_code error;
  const stdfs::path executable = platform::executable_path(error);
  if (error) return FileStoreError::os(error, "无法读取程序路径");
  stdfs::path parent = executable.parent_path();
  if (parent.empty()) {
    return FileStoreError::own(StoreErrorKind::NotFound,
                               "failed to resolve executable parent directory");
  }
  return parent;
}

StoreResult<stdfs::path> settings_file_path() {
  auto root = app_root_dir();
  if (!root) return root.error();
  return root.value() / "config" / "settings.json";
}

StoreResult<stdfs::path> ensure_logs_dir() {
  auto root = app_root_dir();
  if (!root) return root.error();
  stdfs::path logs = root.value() / "logs";
  if (auto made = create_folder(logs); !made) return made.error();
  return logs;
}

StoreResult<stdfs::path> device_basic_dir(std::string_view serial) {
  const std::string_view trimmed = trim_unicode(serial);
  if (trimmed.empty()) {
    return FileStoreError::own(StoreErrorKind::InvalidInput, "device serial number is empty");
  }
  if (trimmed.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
      trimmed == "." || trimmed == "..") {
    return FileStoreError::own(StoreErrorKind::InvalidInput, "设备序列号不能用作文件夹名");
  }
  auto root = app_root_dir();
  if (!root) return root.error();
  stdfs::path folder = root.value() / "basic" / stdfs::path(std::string(trimmed));
  if (auto made = create_folder(folder); !made) return made.error();
  return folder;
}

}  // namespace halvora::fs_bridge
