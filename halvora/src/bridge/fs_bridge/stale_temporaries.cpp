#include "bridge/fs_bridge/stale_temporaries.hpp"

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/fs_bridge/app_paths.hpp"
#include "bridge/fs_bridge/atomic_write.hpp"
#include "bridge/fs_bridge/settings_file.hpp"

namespace halvora::fs_bridge {

namespace {

// The page writes no deeper than <project>/data/<mode>/csv or basic/<serial>/calibration. The
// bounds keep a project chosen at the top of a large tree (a home folder) from holding up
// start-up.
constexpr int kMaxDepth = 3;
constexpr std::size_t kMaxFolders = 2000;

bool is_real_folder(const stdfs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Links to folders are not entered: they lead out of the folders the program writes into.
void sweep_tree(const stdfs::path& root) {
  if (!is_real_folder(root)) return;
  std::vector<std::pair<stdfs::path, int>> pending{{root, 0}};
  std::size_t visited = 0;
  while (!pending.empty() && visited < kMaxFolders) {
    auto [folder, depth] = std::move(pending.back());
    pending.pop_back();
    ++visited;
    remove_stale_temporaries(folder);
    if (depth == kMaxDepth) continue;
    std::error_code error;
    for (stdfs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
      if (is_real_folder(entry->path())) pending.emplace_back(entry->path(), depth + 1);
    }
  }
}

// The project the page had open when the program last ran, as the settings file records it.
std::optional<stdfs::path> current_project() {
  auto text = read_settings();
  if (!text || !text.value()) return std::nullopt;
  const auto settings = nlohmann::json::parse(*text.value(), nullptr, false);
  if (!settings.is_object()) return std::nullopt;
  const auto global = settings.find("global");
  if (global == settings.end() || !global->is_object()) return std::nullopt;
  const auto project = global->find("projectPath");
  if (project == global->end() || !project->is_string()) return std::nullopt;
  const std::string& path = project->get_ref<const std::string&>();
  if (path.empty()) return std::nullopt;
  auto native = page_path(path);
  // A relative path would lead wherever the program happened to be started.
  if (!native || !native.value().is_absolute()) return std::nullopt;
  return native.value();
}

}  // namespace

void remove_stale_temporaries_at_start() {
  if (auto root = app_root_dir()) {
    sweep_tree(root.value() / "config");
    sweep_tree(root.value() / "basic");
  }
  if (auto project = current_project()) sweep_tree(*project);
}

void remove_stale_temporaries_of_project(const stdfs::path& project) { sweep_tree(project); }

}  // namespace halvora::fs_bridge
