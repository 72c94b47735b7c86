#include "bridge/fs_bridge/listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "bridge/fs_bridge/app_paths.hpp"
#include "lib/text.hpp"

namespace halvora::fs_bridge {

using namespace halvora::text;

namespace {

namespace stdfs = std::filesystem;

// The text after the last "." of a name; none without a ".", or when the only "." leads.
std::optional<std::string_view> extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool matches(std::string_view name, const std::string& wanted) {
  const auto extension = extension_of(name);
  if (!extension || !is_valid_utf8(*extension)) return false;
  return extension->size() == wanted.size() && ascii_lower(*extension) == wanted;
}

// A folder as the system knows it, whatever route leads to it.
using FolderId = std::pair<dev_t, ino_t>;

// An open folder, read straight from its descriptor: the fewest calls into the system for each
// folder of a large tree (open, the query that knows it, the reads of its entries, close).
class OpenFolder {
 public:
  // `at` and `name` as openat takes them. A link is not followed: a folder's own entries are
  // opened this way, and what they name is the entry itself.
  OpenFolder(int at, const char* name, bool follow_link)
      : fd_(::openat(at, name,
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW))),
        error_(fd_ < 0 ? errno : 0) {}
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The errno of the opening or of the last read; 0 when there was none.
  int error() const { return error_; }
  int fd() const { return fd_; }

  // The next entry, "." and ".." included; nothing at the end or on a failed read.
  const dirent64* next() {
    if (at_ == filled_) {
      if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferBytes);
      const ssize_t got = ::getdents64(fd_, buffer_.get(), kBufferBytes);
      if (got <= 0) {
        if (got < 0) error_ = errno;
        return nullptr;
      }
      filled_ = static_cast<std::size_t>(got);
      at_ = 0;
    }
    const auto* entry = reinterpret_cast<const dirent64*>(buffer_.get() + at_);
    at_ += entry->d_reclen;
    return entry;
  }

 private:
  static constexpr std::size_t kBufferBytes = 32 * 1024;
  int fd_;
  int error_;
  std::unique_ptr<char[]> buffer_;
  std::size_t filled_ = 0, at_ = 0;
};

class Walk {
 public:
  explicit Walk(std::string wanted) : wanted_(std::move(wanted)) {}

  // Each real folder is walked once: links to folders can reach one folder by many routes (in a
  // cycle, without end; in a ladder of links, by a number of routes that doubles with each rung).
  // The folders reached without a link come first, then those one link away, and so on, the
  // links of a round in the order of their names, so that a file is listed under the route that
  // needs the fewest links whatever order the system lists entries in.
  std::optional<FileStoreError> tree(const stdfs::path& root) {
    std::vector<Route> round{{root, ""}};
    while (!round.empty()) {
      std::sort(round.begin(), round.end(),
                [](const Route& a, const Route& b) { return a.relative < b.relative; });
      std::vector<Route> linked;
      for (const Route& route : round) {
        // A route through links is opened by its path, links followed.
        OpenFolder opened(AT_FDCWD, route.path.c_str(), true);
        if (auto failed = folder(opened, route.path, route.relative, linked)) return failed;
      }
      round = std::move(linked);
    }
    return std::nullopt;
  }

  std::vector<std::string> take() { return std::move(found_); }

 private:
  struct Route {
    stdfs::path path;
    std::string relative;
  };

  // Walks the folders below `opened` (at `path`) reached without a link; the links to folders it
  // meets wait in `linked` for the next round. Each folder below is opened from its parent's
  // descriptor and known by what its own descriptor says, so no step resolves a whole path again
  // (nor meets a path too long to resolve).
  std::optional<FileStoreError> folder(OpenFolder& opened, const stdfs::path& path,
                                       const std::string& relative, std::vector<Route>& linked) {
    if (opened.error() != 0) {
      return FileStoreError::os(opened.error(), "无法打开文件夹 " + path_text(path));
    }
    if (!first_visit(opened.fd())) return std::nullopt;
    for (const dirent64* entry; (entry = opened.next()) != nullptr;) {
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      // The folder entry already says what it is; only a link (or an entry of unknown kind)
      // costs a query of its target. Only plain files are listed (a link counts as what it
      // leads to).
      unsigned char kind = entry->d_type;
      if (kind == DT_UNKNOWN) kind = kind_at(opened.fd(), entry->d_name, AT_SYMLINK_NOFOLLOW);
      const bool link = kind == DT_LNK;
      if (link) kind = kind_at(opened.fd(), entry->d_name, 0);
      if (kind == DT_DIR) {
        const std::string below = joined(relative, std::string(name));
        if (link) {
          linked.push_back({path / entry->d_name, below});
        } else {
          OpenFolder inner(opened.fd(), entry->d_name, false);
          if (auto failed = folder(inner, path / entry->d_name, below, linked)) return failed;
        }
      } else if (kind == DT_REG && matches(name, wanted_)) {
        std::string text = utf8_lossy(joined(relative, std::string(name)));
        std::replace(text.begin(), text.end(), '\\', '/');
        found_.push_back(std::move(text));
      }
    }
    if (opened.error() != 0) {
      return FileStoreError::os(opened.error(), "无法读取文件夹 " + path_text(path));
    }
    return std::nullopt;
  }

  // The kind of entry `name` of the folder `at` (DT_*), DT_UNKNOWN when it cannot be queried
  // (a link that leads nowhere, for one).
  static unsigned char kind_at(int at, const char* name, int flags) {
    struct stat info {};
    if (::fstatat(at, name, &info, flags) != 0) return DT_UNKNOWN;
    return IFTODT(info.st_mode);
  }

  // A folder whose descriptor cannot be queried is walked.
  bool first_visit(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return true;
    return visited_.insert({info.st_dev, info.st_ino}).second;
  }

  static std::string joined(const std::string& relative, const std::string& name) {
    return relative.empty() ? name : relative + "/" + name;
  }

  std::string wanted_;
  std::vector<std::string> found_;
  std::set<FolderId> visited_;
};

}  // namespace

std::string normalize_extension(std::string_view extension) {
  const std::size_t first = extension.find_first_not_of('.');
  return ascii_lower(first == std::string_view::npos ? std::string_view()
                                                     : extension.substr(first));
}

StoreResult<std::vector<std::string>> collect_files_by_extension(const stdfs::path& root,
                                                                 std::string_view extension) {
  if (!path_exists(root)) return std::vector<std::string>{};
  Walk walk(normalize_extension(extension));
  if (auto failed = walk.tree(root)) return *failed;
  std::vector<std::string> found = walk.take();
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace halvora::fs_bridge
