#pragma once
// Replacing a file so that a crash or a full disk leaves either the old file or the new one,
// never a part of either; and appending to a file that only grows.
#include <filesystem>
#include <string_view>

#include "bridge/fs_bridge/store_error.hpp"

namespace halvora::fs_bridge {

// Writes `content` to a new file beside the target, flushes it to disk and renames it over the
// target. A link as target is followed, so the linked file is the one replaced. Temporary files
// of the same target that a crash left behind a minute or more ago are removed first.
StoreResult<Done> replace_file(const std::filesystem::path& target, std::string_view content);

// Renames `source` over `target` in one step, so a set of files written under scratch names can
// take their real names only once every one of them is complete. Both must lie in one folder:
// a rename never copies, and a move elsewhere is not what the scratch names are for.
StoreResult<Done> move_file_over(const std::filesystem::path& source,
                                 const std::filesystem::path& target);

// Appends `bytes` in one write to the end of the file, creating it when missing; only a regular
// file is appended to.
StoreResult<Done> append_to_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace halvora::fs_bridge
