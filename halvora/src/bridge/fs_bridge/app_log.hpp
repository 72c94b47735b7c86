#pragma once
// The application log: a JSON Lines file that only grows. The page composes every entry; the
// program appends them as they come and reads them back newest first, filtered and paged.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/fs_bridge/store_error.hpp"

namespace halvora::fs_bridge {

struct LogQuery {
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;
  std::optional<std::string> level;
  std::optional<std::string> category;
  std::optional<std::string> keyword;
};

// `logs/kestrune_app.log` below the trimmed project path, or below the program folder when
// the path is blank. Creates the `logs` folder, for reading as for appending.
StoreResult<std::filesystem::path> log_file_path(std::string_view project_path);

// The entry without its trailing white space, then one line feed. The text is not examined.
StoreResult<Done> append_log_entry(std::string_view project_path, std::string_view entry_json);

// The stored lines that pass the query, newest first, each as stored. A missing file gives an
// empty list; bytes that are not UTF-8 are read as U+FFFD rather than hiding the whole log.
StoreResult<std::vector<std::string>> read_logs(std::string_view project_path,
                                                const LogQuery& query);

}  // namespace halvora::fs_bridge
