#include "bridge/fs_bridge/file_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "bridge/fs_bridge/app_paths.hpp"
#include "lib/text.hpp"

namespace halvora::fs_bridge {

using namespace halvora::text;

StoreResult<std::string> read_text_file(const std::filesystem::path& path, Utf8Policy policy) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int open_error = errno;
    return FileStoreError::os(open_error, "failed to open " + path_text(path));
  }
  std::string bytes;
  std::array<char, 65536> chunk{};
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n > 0) {
      bytes.append(chunk.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int error_number = errno;
      ::close(fd);
      return FileStoreError::os(error_number, "failed to read " + path_text(path));
    }
  }
  ::close(fd);
  if (policy == Utf8Policy::Lossy) return utf8_lossy(bytes);
  if (!is_valid_utf8(bytes)) {
    return FileStoreError::own(StoreErrorKind::InvalidData,
                               "stream did not contain valid UTF-8: " + path_text(path));
  }
  return bytes;
}

}  // namespace halvora::fs_bridge
