#include "bridge/fs_bridge/app_log.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "bridge/fs_bridge/app_paths.hpp"
#include "bridge/fs_bridge/atomic_write.hpp"
#include "bridge/fs_bridge/file_read.hpp"
#include "lib/text.hpp"

namespace halvora::fs_bridge {

using namespace halvora::text;

namespace {

namespace stdfs = std::filesystem;

// The filters lower-cased once per read rather than once per line.
struct LineFilter {
  std::optional<std::string> level;
  std::optional<std::string> category;
  std::optional<std::string> keyword;

  explicit LineFilter(const LogQuery& query) {
    if (query.level) level = unicode_lower(*query.level);
    if (query.category) category = unicode_lower(*query.category);
    if (query.keyword) keyword = unicode_lower(*query.keyword);
  }

  bool passes(std::string_view line) const {
    if (keyword && unicode_lower(line).find(*keyword) == std::string::npos) return false;
    if (!level && !category) return true;
    const auto value = nlohmann::json::parse(line, nullptr, false);
    if (value.is_discarded()) return false;
    if (level && member_lower(value, "level") != *level) return false;
    if (category && member_lower(value, "category") != *category) return false;
    return true;
  }

 private:
  static std::string member_lower(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return {};
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return {};
    return unicode_lower(it->get_ref<const std::string&>());
  }
};

// Lines split at LF with one CR before it dropped; blank lines skipped.
std::vector<std::string_view> stored_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!trim_unicode(line).empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace

StoreResult<stdfs::path> log_file_path(std::string_view project_path) {
  const std::string_view trimmed = trim_unicode(project_path);
  stdfs::path base;
  if (trimmed.empty()) {
    auto root = app_root_dir();
    if (!root) return root.error();
    base = std::move(root.value());
  } else {
    auto project = page_path(trimmed);
    if (!project) return project.error();
    base = std::move(project.value());
  }
  stdfs::path logs = base / "logs";
  if (auto made = create_folder(logs); !made) return made.error();
  return logs / "kestrune_app.log";
}

StoreResult<Done> append_log_entry(std::string_view project_path, std::string_view entry_json) {
  auto file = log_file_path(project_path);
  if (!file) return file.error();
  std::string line(trim_unicode_end(entry_json));
  line.push_back('\n');
  return append_to_file(file.value(), line);
}

StoreResult<std::vector<std::string>> read_logs(std::string_view project_path,
                                                const LogQuery& query) {
  auto file = log_file_path(project_path);
  if (!file) return file.error();
  if (!path_exists(file.value())) return std::vector<std::string>{};
  auto text = read_text_file(file.value(), Utf8Policy::Lossy);
  if (!text) return text.error();

  std::vector<std::string_view> lines = stored_lines(text.value());
  std::reverse(lines.begin(), lines.end());
  const LineFilter filter(query);
  std::vector<std::string> page;
  std::uint64_t passed = 0;
  for (const std::string_view line : lines) {
    if (page.size() >= query.limit) break;
    if (!filter.passes(line)) continue;
    if (passed++ >= query.offset) page.emplace_back(line);
  }
  return page;
}

}  // namespace halvora::fs_bridge
