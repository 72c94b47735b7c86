#include "bridge/fs_bridge/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

#include "bridge/fs_bridge/app_paths.hpp"
#include "bridge/fs_bridge/regular_file.hpp"
#include "lib/text.hpp"

namespace halvora::fs_bridge {

using namespace halvora::text;

StoreResult<std::string> read_text_file(const std::filesystem::path& path, Utf8Policy policy) {
  auto opened = open_regular_file(path, O_RDONLY);
  if (!opened) return opened.error();
  const int fd = opened.value();
  const auto too_large = [&] {
    ::close(fd);
    return FileStoreError::os(EFBIG, "超过单次读取上限 " + std::to_string(kMaxReadBytes >> 20) +
                                         " MiB: " + path_text(path));
  };
  struct stat info {};
  if (::fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) > kMaxReadBytes) {
    return too_large();
  }
  std::string bytes;
  std::array<char, 65536> chunk{};
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n > 0) {
      // The file may grow while it is read.
      if (bytes.size() + static_cast<std::size_t>(n) > kMaxReadBytes) return too_large();
      bytes.append(chunk.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int error_number = errno;
      ::close(fd);
      return FileStoreError::os(error_number, "无法读取 " + path_text(path));
    }
  }
  ::close(fd);
  if (policy == Utf8Policy::Lossy) return utf8_lossy(bytes);
  if (!is_valid_utf8(bytes)) {
    return FileStoreError::own(StoreErrorKind::InvalidData,
                               "文件不是有效的 UTF-8 文本: " + path_text(path));
  }
  return bytes;
}

}  // namespace halvora::fs_bridge
