#include "platform/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace halvora::platform {

namespace fs = std::filesystem;

namespace {

std::string system_error_text(const std::string& what, const fs::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

std::optional<std::vector<char>> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool write_all(int fd, const std::vector<char>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// True when `target` is a regular file (not a link) holding exactly `bytes`.
bool holds_exactly(const fs::path& target, const std::vector<char>& bytes) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<std::uintmax_t>(st.st_size) != bytes.size()) return false;
  auto existing = read_all(target);
  return existing && *existing == bytes;
}

}  // namespace

std::optional<std::string> ensure_private_folder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return system_error_text("cannot create", dir);
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return system_error_text("cannot inspect", dir);
  if (S_ISLNK(st.st_mode)) return "refusing a link as private folder: " + dir.string();
  if (!S_ISDIR(st.st_mode)) return "not a folder: " + dir.string();
  if (st.st_uid != ::geteuid()) return "private folder owned by another user: " + dir.string();
  if ((st.st_mode & 077) != 0) return "private folder open to other users: " + dir.string();
  return std::nullopt;
}

std::variant<fs::path, std::string> private_temp_folder(const std::string& base) {
  std::error_code error;
  fs::path temp = fs::temp_directory_path(error);
  if (error || !temp.is_absolute()) return std::string("no usable temporary folder");
  fs::path dir = temp / (base + "-" + std::to_string(::geteuid()));
  if (auto refused = ensure_private_folder(dir)) return *refused;
  return dir;
}

std::variant<CopyOutcome, std::string> place_exact_copy(const fs::path& source,
                                                        const fs::path& target) {
  auto bytes = read_all(source);
  if (!bytes) return "cannot read " + source.string();
  if (holds_exactly(target, *bytes)) return CopyOutcome::Kept;

  std::string pattern =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) return system_error_text("cannot create a temporary file beside", target);
  const bool written = ::fchmod(fd, 0700) == 0 && write_all(fd, *bytes) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || ::rename(pattern.c_str(), target.c_str()) != 0) {
    std::string text = system_error_text("cannot write", target);
    ::unlink(pattern.c_str());
    return text;
  }
  return CopyOutcome::Copied;
}

}  // namespace halvora::platform
