#include "bridge/fs_bridge/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/fs_bridge/app_paths.hpp"

namespace halvora::fs_bridge {

namespace {

namespace stdfs = std::filesystem;

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Temporary files of one target share this hidden prefix; short enough to keep a name within
// its limit.
constexpr std::size_t kTemporaryNameBytes = 64;
std::string temporary_prefix(const std::string& name) {
  return "." + name.substr(0, kTemporaryNameBytes) + ".";
}

// Unique per process and call.
stdfs::path temporary_beside(const stdfs::path& folder, const std::string& name) {
  static std::atomic<unsigned> counter{0};
  return folder / (temporary_prefix(name) + std::to_string(::getpid()) + "-" +
                   std::to_string(counter.fetch_add(1)) + ".tmp");
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<pid>-<counter>", as temporary_beside numbers a temporary file.
bool is_temporary_number(std::string_view text) {
  const std::size_t dash = text.find('-');
  return dash != std::string_view::npos && all_digits(text.substr(0, dash)) &&
         all_digits(text.substr(dash + 1));
}

constexpr std::string_view kTemporarySuffix = ".tmp";

// Exactly the names temporary_beside makes for a target with this prefix.
bool is_own_temporary(std::string_view file, std::string_view prefix) {
  if (file.size() < prefix.size() + kTemporarySuffix.size() || !file.starts_with(prefix) ||
      !file.ends_with(kTemporarySuffix)) {
    return false;
  }
  return is_temporary_number(
      file.substr(prefix.size(), file.size() - prefix.size() - kTemporarySuffix.size()));
}

// Exactly the names temporary_beside makes for any target.
bool is_any_temporary(std::string_view file) {
  if (!file.starts_with('.') || !file.ends_with(kTemporarySuffix)) return false;
  file.remove_prefix(1);
  file.remove_suffix(kTemporarySuffix.size());
  const std::size_t dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot > kTemporaryNameBytes) return false;
  return is_temporary_number(file.substr(dot + 1));
}

// A write that a crash cut short leaves its temporary file behind. Those a minute old or more
// are removed: a write still under way in another process is younger than that. Only regular
// files are removed, and a link is never followed.
template <class IsTemporary>
void remove_stale(const stdfs::path& folder, IsTemporary is_temporary) {
  const std::time_t cutoff = std::time(nullptr) - 60;
  std::error_code error;
  for (stdfs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const stdfs::path& path = entry->path();
    if (!is_temporary(path.filename().native())) continue;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_mtime <= cutoff) {
      ::unlink(path.c_str());
    }
  }
}

FileStoreError too_large(const stdfs::path& target) {
  return FileStoreError::own(StoreErrorKind::InvalidInput,
                             "内容超过单次写入上限 " + std::to_string(kMaxWriteBytes >> 20) +
                                 " MiB: " + path_text(target));
}

stdfs::path followed_link(const stdfs::path& target) {
  std::error_code error;
  if (!stdfs::is_symlink(target, error)) return target;
  stdfs::path resolved = stdfs::weakly_canonical(target, error);
  return error ? target : resolved;
}

void sync_folder(const stdfs::path& folder) {
  if (const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
}

stdfs::path folder_of(const stdfs::path& file) {
  return file.has_parent_path() ? file.parent_path().lexically_normal() : stdfs::path(".");
}

}  // namespace

StoreResult<Done> replace_file(const stdfs::path& requested, std::string_view content) {
  const stdfs::path target = followed_link(requested);
  if (target.empty()) return FileStoreError::os(ENOENT, "文件路径为空");
  const std::string name = target.filename().native();
  if (name.empty() || name == "." || name == "..") {
    return FileStoreError::os(EISDIR, "不是文件名: " + path_text(target));
  }
  if (content.size() > kMaxWriteBytes) return too_large(requested);
  if (auto refused = refuse_non_regular(requested)) return *refused;
  if (auto refused = refuse_unwritable(target, "覆盖")) return *refused;
  const stdfs::path folder = target.has_parent_path() ? target.parent_path() : stdfs::path(".");

  const std::string prefix = temporary_prefix(name);
  remove_stale(folder, [&](std::string_view file) { return is_own_temporary(file, prefix); });
  stdfs::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = temporary_beside(folder, name);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    // The file itself may well be writable: say that the folder stops the save, and that the
    // file is as it was.
    const int open_error = errno;
    const bool existing = ::access(target.c_str(), F_OK) == 0;
    return FileStoreError::os(
        open_error, "无法保存 " + path_text(target) + (existing ? "（原文件未改动）" : "") +
                        "：不能在文件夹 " + path_text(folder) + " 中新建保存所需的临时文件");
  }

  // The replacement keeps the permissions of the file it replaces.
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    ::fchmod(fd, existing.st_mode & 07777);
  }
  int error_number = write_all(fd, content);
  if (error_number == 0 && ::fsync(fd) != 0) error_number = errno;
  if (::close(fd) != 0 && error_number == 0) error_number = errno;
  // Asked again: a large write gives time for the target to be swapped.
  std::optional<FileStoreError> refused;
  if (error_number == 0) refused = refuse_non_regular(target);
  if (error_number == 0 && !refused && ::rename(temporary.c_str(), target.c_str()) != 0) {
    error_number = errno;
  }
  if (error_number != 0 || refused) {
    ::unlink(temporary.c_str());
    if (refused) return *refused;
    return FileStoreError::os(error_number, "无法写入 " + path_text(target));
  }
  // Makes the rename itself durable; the file is complete either way.
  sync_folder(folder);
  return Done{};
}

StoreResult<Done> move_file_over(const stdfs::path& source, const stdfs::path& target) {
  const std::string name = target.filename().native();
  if (name.empty() || name == "." || name == "..") {
    return FileStoreError::os(EISDIR, "不是文件名: " + path_text(target));
  }
  if (folder_of(source) != folder_of(target)) {
    return FileStoreError::own(
        StoreErrorKind::InvalidInput,
        "两个文件不在同一文件夹: " + path_text(source) + ", " + path_text(target));
  }
  struct stat info {};
  if (::lstat(source.c_str(), &info) != 0) {
    const int stat_error = errno;
    return FileStoreError::os(stat_error, "无法重命名 " + path_text(source));
  }
  if (!S_ISREG(info.st_mode)) {
    return FileStoreError::os(EISDIR, "不是普通文件: " + path_text(source));
  }
  if (auto refused = refuse_non_regular(target)) return *refused;
  if (auto refused = refuse_unwritable(target, "覆盖")) return *refused;
  if (::rename(source.c_str(), target.c_str()) != 0) {
    const int rename_error = errno;
    return FileStoreError::os(rename_error, "重命名失败 " + path_text(source));
  }
  sync_folder(folder_of(target));
  return Done{};
}

void remove_stale_temporaries(const stdfs::path& folder) { remove_stale(folder, is_any_temporary); }

StoreResult<Done> append_to_file(const stdfs::path& target, std::string_view bytes) {
  if (bytes.size() > kMaxWriteBytes) return too_large(target);
  // Read access too: the last byte tells whether the file ends with a whole line.
  auto opened = open_regular_file(target, O_RDWR | O_APPEND | O_CREAT, 0666);
  if (!opened) return opened.error();
  const int fd = opened.value();
  struct stat before {};
  if (::fstat(fd, &before) != 0) {
    const int stat_error = errno;
    ::close(fd);
    return FileStoreError::os(stat_error, "无法查询 " + path_text(target));
  }
  // A line left unfinished (by a crash, or by hand) would swallow the first line written after
  // it; starting on a new line keeps each one apart.
  std::string separated;
  char last = '\n';
  if (before.st_size > 0 && ::pread(fd, &last, 1, before.st_size - 1) == 1 && last != '\n') {
    separated.reserve(bytes.size() + 1);
    separated.push_back('\n');
    separated.append(bytes);
    bytes = separated;
  }
  int error_number = write_all(fd, bytes);
  // A write cut short (a full disk) is taken back whole: a fragment would glue the next
  // entry onto itself. Another process appending in the same instant is not guarded against.
  bool restored = true;
  if (error_number != 0) restored = ::ftruncate(fd, before.st_size) == 0;
  if (::close(fd) != 0 && error_number == 0) error_number = errno;
  if (error_number != 0) {
    return FileStoreError::os(error_number, "无法追加写入 " + path_text(target) +
                                                (restored ? "" : "（未能去掉写了一半的内容）"));
  }
  return Done{};
}

}  // namespace halvora::fs_bridge
