#include "bridge/fs_bridge/launcher.hpp"

#include <algorithm>

#include "bridge/fs_bridge/app_paths.hpp"
#include "bridge/fs_bridge/maker_website.hpp"
#include "lib/text.hpp"
#include "platform/desktop_open.hpp"

namespace halvora::fs_bridge {

using namespace halvora::text;

namespace {

namespace stdfs = std::filesystem;

StoreResult<Done> open_with_desktop(const std::string& target) {
  if (auto error = platform::open_with_desktop(target)) {
    // Only the start is reported, whatever the system said about it.
    return FileStoreError::own(StoreErrorKind::Other, "无法启动桌面打开程序: " + error.message());
  }
  return Done{};
}

}  // namespace

StoreResult<Done> open_directory(std::string_view path) {
  const std::string_view trimmed = trim_unicode(path);
  if (trimmed.empty()) {
    return FileStoreError::own(StoreErrorKind::InvalidInput, "文件夹路径为空");
  }
  auto folder = page_path(trimmed);
  if (!folder) return folder.error();
  if (!path_exists(folder.value())) {
    if (auto made = create_folder(folder.value()); !made) return made.error();
  }
  if (!is_folder(folder.value())) {
    return FileStoreError::own(StoreErrorKind::InvalidInput,
                               "不是文件夹: " + path_text(folder.value()));
  }
  // Absolute, so that no folder name is ever read as an option of the opener.
  std::error_code error;
  const stdfs::path absolute = stdfs::absolute(folder.value(), error);
  if (error) return FileStoreError::os(error, "无法解析路径 " + path_text(folder.value()));
  return open_with_desktop(absolute.native());
}

bool is_web_address(std::string_view address) {
  const std::string lowered = ascii_lower(address);
  std::size_t scheme_end = 0;
  if (lowered.rfind("https://", 0) == 0) {
    scheme_end = 8;
  } else if (lowered.rfind("http://", 0) == 0) {
    scheme_end = 7;
  } else {
    return false;
  }
  const std::string_view rest = address.substr(scheme_end);
  const bool has_host = !rest.empty() && rest.front() != '/';
  const bool clean = std::none_of(address.begin(), address.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
  return has_host && clean;
}

StoreResult<Done> open_official_website() {
  const std::string address = maker_website_address();
  if (!is_web_address(address)) {
    return FileStoreError::own(StoreErrorKind::InvalidInput, "官网地址不是 http 或 https 地址");
  }
  return open_with_desktop(address);
}

}  // namespace halvora::fs_bridge
