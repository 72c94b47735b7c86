#include "bridge/fs_bridge/listing.hpp"

#include <algorithm>
#include <optional>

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

class Walk {
 public:
  explicit Walk(std::string wanted) : wanted_(std::move(wanted)) {}

  // Folders on the way down from the root; links that lead back into one of them are not
  // followed again, so a cycle of folder links ends.
  std::optional<FileStoreError> folder(const stdfs::path& path, const std::string& relative,
                                       std::vector<stdfs::path>& ancestors) {
    std::error_code error;
    stdfs::directory_iterator entries(path, error);
    if (error) return FileStoreError::os(error, "无法打开文件夹 " + path_text(path));
    ancestors.push_back(path);
    for (; entries != stdfs::directory_iterator(); entries.increment(error)) {
      const stdfs::path& entry = entries->path();
      const std::string name = entry.filename().native();
      // The folder entry already says what it is; only a link (or an entry of unknown kind)
      // costs a query of its target, and only a link can lead back to a folder above. Only
      // plain files are listed (a link counts as what it leads to).
      std::error_code unknown;
      const bool link = entries->is_symlink(unknown);
      if (entries->is_directory(unknown)) {
        if (link && leads_back(entry, ancestors)) continue;
        if (auto failed = folder(entry, joined(relative, name), ancestors)) return failed;
      } else if (matches(name, wanted_) && entries->is_regular_file(unknown)) {
        std::string text = utf8_lossy(joined(relative, name));
        std::replace(text.begin(), text.end(), '\\', '/');
        found_.push_back(std::move(text));
      }
    }
    ancestors.pop_back();
    if (error) return FileStoreError::os(error, "无法读取文件夹 " + path_text(path));
    return std::nullopt;
  }

  std::vector<std::string> take() { return std::move(found_); }

 private:
  static std::string joined(const std::string& relative, const std::string& name) {
    return relative.empty() ? name : relative + "/" + name;
  }

  static bool leads_back(const stdfs::path& entry, const std::vector<stdfs::path>& ancestors) {
    return std::any_of(ancestors.begin(), ancestors.end(), [&](const stdfs::path& ancestor) {
      std::error_code ignored;
      return stdfs::equivalent(entry, ancestor, ignored);
    });
  }

  std::string wanted_;
  std::vector<std::string> found_;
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
  std::vector<stdfs::path> ancestors;
  if (auto failed = walk.folder(root, "", ancestors)) return *failed;
  std::vector<std::string> found = walk.take();
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace halvora::fs_bridge
