#pragma once
// Every regular file below a folder whose extension matches, at any depth (links followed, each
// folder walked once).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/fs_bridge/store_error.hpp"

namespace halvora::fs_bridge {

// Leading dots dropped and ASCII lower-cased: ".csv", "..CSV" and "csv" are one extension.
std::string normalize_extension(std::string_view extension);

// Paths relative to `root` with "/" separators, sorted by bytes. A root that cannot be queried
// gives an empty list; a folder that cannot be read fails the whole listing. A file that several
// routes reach is listed once, under the route through the fewest links to folders.
StoreResult<std::vector<std::string>> collect_files_by_extension(const std::filesystem::path& root,
                                                                 std::string_view extension);

}  // namespace halvora::fs_bridge
