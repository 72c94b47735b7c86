#pragma once
// Replacing a file so that a crash or a full disk leaves either the old file or the new one,
// never a part of either; and appending to a file that only grows.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "bridge/fs_bridge/regular_file.hpp"
#include "bridge/fs_bridge/store_error.hpp"

namespace halvora::fs_bridge {

// The most one write puts into a file: what the store writes it must be able to read back.
inline constexpr std::uint64_t kMaxWriteBytes = kMaxReadBytes;

// Writes `content` to a new file beside the target, flushes it to disk and renames it over the
// target. A link as target is followed, so the linked file is the one replaced. Only a regular
// file is replaced: any other kind of target is refused and left as it is, and so is a file its
// user may not write (access denied, naming the path). A folder its user may not write takes no
// new file, so there even a writable file cannot be replaced: the failure names the target and
// the folder, and the file stays as it was. Temporary files of the same target that a crash
// left behind a minute or more ago are removed first.
StoreResult<Done> replace_file(const std::filesystem::path& target, std::string_view content);

// Renames `source` over `target` in one step, so a set of files written under scratch names can
// take their real names only once every one of them is complete. Both must lie in one folder:
// a rename never copies, and a move elsewhere is not what the scratch names are for. A target
// that exists must be a regular file its user may write, as for replace_file.
StoreResult<Done> move_file_over(const std::filesystem::path& source,
                                 const std::filesystem::path& target);

// Removes from `folder` (not below it) the temporary files that writes of this store left a
// minute or more ago, whatever their target: regular files with exactly the store's temporary
// names, never a link, a folder or a file named otherwise.
void remove_stale_temporaries(const std::filesystem::path& folder);

// Appends `bytes` to the end of the file, creating it when missing; only a regular file is
// appended to. The bytes start on a new line when the file does not end with one. An append that
// fails part-way is cut back off, so the file is as it was before.
StoreResult<Done> append_to_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace halvora::fs_bridge
