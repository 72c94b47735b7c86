#include "bridge/fs_bridge/listing.hpp"

#include <sys/stat.h>

#include <algorithm>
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
        if (auto failed = folder(route.path, route.relative, linked)) return failed;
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

  // Walks the folders below `path` reached without a link; the links to folders it meets wait
  // in `linked` for the next round.
  std::optional<FileStoreError> folder(const stdfs::path& path, const std::string& relative,
                                       std::vector<Route>& linked) {
    if (!first_visit(path)) return std::nullopt;
    std::error_code error;
    stdfs::directory_iterator entries(path, error);
    if (error) return FileStoreError::os(error, "无法打开文件夹 " + path_text(path));
    for (; entries != stdfs::directory_iterator(); entries.increment(error)) {
      const stdfs::path& entry = entries->path();
      const std::string name = entry.filename().native();
      // The folder entry already says what it is; only a link (or an entry of unknown kind)
      // costs a query of its target. Only plain files are listed (a link counts as what it
      // leads to).
      std::error_code unknown;
      if (entries->is_directory(unknown)) {
        if (entries->is_symlink(unknown)) {
          linked.push_back({entry, joined(relative, name)});
        } else if (auto failed = folder(entry, joined(relative, name), linked)) {
          return failed;
        }
      } else if (matches(name, wanted_) && entries->is_regular_file(unknown)) {
        std::string text = utf8_lossy(joined(relative, name));
        std::replace(text.begin(), text.end(), '\\', '/');
        found_.push_back(std::move(text));
      }
    }
    if (error) return FileStoreError::os(error, "无法读取文件夹 " + path_text(path));
    return std::nullopt;
  }

  // A folder that cannot be queried is walked, and its opening fails and names it.
  bool first_visit(const stdfs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return true;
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
