#include "bridge/fs_bridge/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "bridge/fs_bridge/app_paths.hpp"

namespace halvora::fs_bridge {

namespace {

FileStoreError folder_refusal(const std::filesystem::path& path) {
  return FileStoreError::os(EISDIR, "这是一个文件夹: " + path_text(path));
}

std::optional<FileStoreError> refusal(const struct stat& info, const std::filesystem::path& path) {
  if (S_ISREG(info.st_mode)) return std::nullopt;
  if (S_ISDIR(info.st_mode)) return folder_refusal(path);
  return FileStoreError::own(StoreErrorKind::InvalidInput, "不是普通文件: " + path_text(path));
}

}  // namespace

std::optional<FileStoreError> refuse_non_regular(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return refusal(info, path);
}

std::optional<FileStoreError> refuse_folder(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return folder_refusal(path);
}

std::optional<FileStoreError> refuse_unwritable(const std::filesystem::path& path,
                                                std::string_view action) {
  // A missing or unreachable file is no read-only file; the change meets and names that itself.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return std::nullopt;
  const int access_error = errno;
  if (access_error != EACCES && access_error != EPERM) return std::nullopt;
  return FileStoreError::os(access_error,
                            "文件只读，不能" + std::string(action) + ": " + path_text(path));
}

StoreResult<int> open_regular_file(const std::filesystem::path& path, int flags, mode_t mode) {
  struct stat before {};
  if (::stat(path.c_str(), &before) == 0) {
    if (auto refused = refusal(before, path)) return *refused;
  }
  // Not blocking on open, in case the path became a FIFO since it was looked at.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  if (fd < 0) {
    const int open_error = errno;
    return FileStoreError::os(open_error, "无法打开 " + path_text(path));
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    const int stat_error = errno;
    ::close(fd);
    return FileStoreError::os(stat_error, "无法查询 " + path_text(path));
  }
  if (auto refused = refusal(opened, path)) {
    ::close(fd);
    return *refused;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace halvora::fs_bridge
