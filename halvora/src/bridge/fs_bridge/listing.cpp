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

FolderId id_of(const struct stat& info) { return {info.st_dev, info.st_ino}; }

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// A descriptor closed with its owner.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// How to reach a folder from the root: its path below the root, one name per component, and
// which of those components are links (in ascending order). Names never hold "/", so the path
// splits back into them exactly.
struct Route {
  std::string relative;
  std::vector<std::size_t> links;
};

class Walk {
 public:
  Walk(const stdfs::path& root, std::string wanted) : root_(root), wanted_(std::move(wanted)) {}

  // Each real folder is walked once: links to folders can reach one folder by many routes (in a
  // cycle, without end; in a ladder of links, by a number of routes that doubles with each rung).
  // The folders reached without a link come first, then those one link away, and so on, the
  // links of a round in the order of their names, so that a file is listed under the route that
  // needs the fewest links whatever order the system lists entries in.
  std::optional<FileStoreError> tree() {
    std::vector<Route> round{Route{}};
    while (!round.empty()) {
      std::sort(round.begin(), round.end(),
                [](const Route& a, const Route& b) { return a.relative < b.relative; });
      linked_.clear();
      for (Route& route : round) {
        if (auto failed = walk_from(std::move(route))) return failed;
      }
      round = std::move(linked_);
    }
    return std::nullopt;
  }

  std::vector<std::string> take() { return std::move(found_); }

 private:
  // A folder on the way down. Only the nearest kHeldFolders of the way keep their descriptor
  // open, so that a deep tree never exhausts the process's descriptors; one further up is
  // opened again from its child's "..", and must then be the folder it was.
  struct Frame {
    Descriptor fd;
    std::optional<FolderId> id;
    std::size_t relative_size, shown_size;  // of relative_ and shown_, while this folder is walked
    std::vector<std::string> folders;       // its plain subfolders still to walk
  };
  static constexpr std::size_t kHeldFolders = 64;

  // Walks the folders below the end of `route` reached without a further link; the links to
  // folders met on the way wait in linked_ for the next round. Every folder is opened from its
  // parent's descriptor, so no step ever names a whole path (nor meets one too long to name),
  // and the path of what is found is one text that grows and shrinks with the walk.
  std::optional<FileStoreError> walk_from(Route route) {
    auto start = open_route(route);
    if (!start) return start.error();
    const auto start_id = first_visit(start.value().get());
    if (!start_id) return std::nullopt;
    relative_ = std::move(route.relative);
    shown_ = shown(relative_);
    links_ = std::move(route.links);
    start_components_ = component_count(relative_);
    frames_.clear();
    if (auto failed = enter(std::move(start.value()), *start_id)) return failed;
    while (!frames_.empty()) {
      Frame& top = frames_.back();
      if (top.folders.empty()) {
        if (auto failed = leave()) return failed;
        continue;
      }
      const std::string name = std::move(top.folders.back());
      top.folders.pop_back();
      truncate_to(top);
      append_component(name);
      Descriptor inner(::openat(top.fd.get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
      if (!inner) return FileStoreError::os(errno, "无法打开文件夹 " + shown_path());
      const auto id = first_visit(inner.get());
      if (!id) continue;
      if (auto failed = enter(std::move(inner), *id)) return failed;
    }
    return std::nullopt;
  }

  // What the system knows a folder by; nothing when its descriptor cannot be queried.
  static std::optional<FolderId> identity(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return id_of(info);
  }

  // The folder's identity when it has not been walked yet (marking it walked), nothing when it
  // has. A folder whose descriptor cannot be queried is walked, known by no identity.
  std::optional<std::optional<FolderId>> first_visit(int fd) {
    const auto id = identity(fd);
    if (id && !visited_.insert(*id).second) return std::nullopt;
    return id;
  }

  // Opens the folder a route leads to, one component at a time from the root.
  StoreResult<Descriptor> open_route(const Route& route) {
    Descriptor at(::open(root_.c_str(), kFolderFlags));
    if (!at) return FileStoreError::os(errno, "无法打开文件夹 " + path_text(root_));
    std::size_t component = 0;
    auto link = route.links.begin();
    for (std::size_t start = 0; start < route.relative.size(); ++component) {
      std::size_t end = route.relative.find('/', start);
      if (end == std::string::npos) end = route.relative.size();
      const std::string name = route.relative.substr(start, end - start);
      start = end + 1;
      const bool follow = link != route.links.end() && *link == component;
      if (follow) ++link;
      Descriptor inner(::openat(at.get(), name.c_str(), kFolderFlags | (follow ? 0 : O_NOFOLLOW)));
      if (!inner) {
        return FileStoreError::os(errno, "无法打开文件夹 " + path_text(root_ / route.relative));
      }
      at = std::move(inner);
    }
    return at;
  }

  // Reads the entries of a folder just opened: its matching files are recorded, its plain
  // subfolders kept to walk and its links to folders kept for the next round.
  std::optional<FileStoreError> enter(Descriptor fd, std::optional<FolderId> id) {
    if (frames_.size() >= kHeldFolders) frames_[frames_.size() - kHeldFolders].fd.reset();
    Frame frame{std::move(fd), id, relative_.size(), shown_.size(), {}};
    const int at = frame.fd.get();
    for (const dirent64* entry; (entry = next_entry(at)) != nullptr;) {
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      // The folder entry already says what it is; only a link (or an entry of unknown kind)
      // costs a query of its target. Only plain files are listed (a link counts as what it
      // leads to).
      unsigned char kind = entry->d_type;
      struct stat target {};
      if (kind == DT_UNKNOWN) kind = kind_at(at, entry->d_name, AT_SYMLINK_NOFOLLOW, target);
      const bool link = kind == DT_LNK;
      if (link) kind = kind_at(at, entry->d_name, 0, target);
      if (kind == DT_DIR) {
        if (!link) {
          frame.folders.emplace_back(name);
        } else if (!visited_.contains(id_of(target))) {
          // A folder already walked needs no second route.
          Route route{relative_, links_};
          route.links.push_back(start_components_ + frames_.size());
          if (!route.relative.empty()) route.relative += '/';
          route.relative += name;
          linked_.push_back(std::move(route));
        }
      } else if (kind == DT_REG && matches(name, wanted_)) {
        record(name);
      }
    }
    if (read_error_ != 0) {
      return FileStoreError::os(std::exchange(read_error_, 0), "无法读取文件夹 " + shown_path());
    }
    frames_.push_back(std::move(frame));
    return std::nullopt;
  }

  // Back up from the folder on top to its parent, opening the parent again when its descriptor
  // was let go.
  std::optional<FileStoreError> leave() {
    Frame done = std::move(frames_.back());
    frames_.pop_back();
    if (frames_.empty() || frames_.back().fd) return std::nullopt;
    Frame& parent = frames_.back();
    truncate_to(parent);
    Descriptor again(::openat(done.fd.get(), "..", kFolderFlags));
    if (!again) return FileStoreError::os(errno, "无法打开文件夹 " + shown_path());
    if (identity(again.get()) != parent.id) {
      // Moved while it was walked: what lies above is no longer the route that led here.
      return FileStoreError::os(ESTALE, "列出时文件夹被移动 " + shown_path());
    }
    parent.fd = std::move(again);
    return std::nullopt;
  }

  // The next entry of the folder `fd`, "." and ".." included; nothing at the end or on a
  // failed read (read_error_ then says why). One buffer serves every folder: a folder's
  // entries are all read before the walk goes below it.
  const dirent64* next_entry(int fd) {
    if (at_ == filled_) {
      if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferBytes);
      const ssize_t got = ::getdents64(fd, buffer_.get(), kBufferBytes);
      at_ = filled_ = 0;
      if (got <= 0) {
        if (got < 0) read_error_ = errno;
        return nullptr;
      }
      filled_ = static_cast<std::size_t>(got);
    }
    const auto* entry = reinterpret_cast<const dirent64*>(buffer_.get() + at_);
    at_ += entry->d_reclen;
    return entry;
  }

  // A matching file: its path as the page gets it, made of the shown path of its folder and its
  // own name, so that no entry costs more than the length of its own path.
  void record(std::string_view name) {
    const std::string own = shown(name);
    std::string text;
    text.reserve(shown_.size() + 1 + own.size());
    text = shown_;
    if (!text.empty()) text += '/';
    text += own;
    found_.push_back(std::move(text));
  }

  void append_component(std::string_view name) {
    if (!relative_.empty()) relative_ += '/';
    relative_ += name;
    if (!shown_.empty()) shown_ += '/';
    shown_ += shown(name);
  }

  void truncate_to(const Frame& frame) {
    relative_.resize(frame.relative_size);
    shown_.resize(frame.shown_size);
  }

  // Bytes as the page gets them: valid UTF-8 (invalid sequences replaced) with "/" separators.
  // A "/" ends any sequence, so names turned into text one by one join into the text of the
  // whole path.
  static std::string shown(std::string_view bytes) {
    std::string text = is_valid_utf8(bytes) ? std::string(bytes) : utf8_lossy(bytes);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
  }

  static std::size_t component_count(const std::string& relative) {
    return relative.empty() ? 0 : std::count(relative.begin(), relative.end(), '/') + 1;
  }

  // The folder being walked, for the operator.
  std::string shown_path() const {
    return path_text(relative_.empty() ? root_ : root_ / relative_);
  }

  // The kind of entry `name` of the folder `at` (DT_*), DT_UNKNOWN when it cannot be queried
  // (a link that leads nowhere, for one); `info` gets what the query found.
  static unsigned char kind_at(int at, const char* name, int flags, struct stat& info) {
    if (::fstatat(at, name, &info, flags) != 0) return DT_UNKNOWN;
    return IFTODT(info.st_mode);
  }

  static constexpr std::size_t kBufferBytes = 32 * 1024;

  const stdfs::path& root_;
  std::string wanted_;
  std::vector<std::string> found_;
  std::set<FolderId> visited_;
  std::vector<Route> linked_;
  std::vector<Frame> frames_;
  // The path below the root of the folder being read, which of its components are links, and
  // the same path as the page gets it.
  std::string relative_;
  std::string shown_;
  std::vector<std::size_t> links_;
  std::size_t start_components_ = 0;
  std::unique_ptr<char[]> buffer_;
  std::size_t filled_ = 0, at_ = 0;
  int read_error_ = 0;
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
  Walk walk(root, normalize_extension(extension));
  if (auto failed = walk.tree()) return *failed;
  std::vector<std::string> found = walk.take();
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace halvora::fs_bridge
