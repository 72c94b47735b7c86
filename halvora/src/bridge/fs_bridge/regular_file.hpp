#pragma once
// Opening the files the store reads and appends to. Only regular files qualify: opening a FIFO
// blocks until a writer comes (holding the window's event loop), a device such as /dev/zero never
// ends, and neither holds anything the page keeps.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "bridge/fs_bridge/store_error.hpp"

namespace halvora::fs_bridge {

// The most a read takes in; the page keeps nothing near this large.
inline constexpr std::uint64_t kMaxReadBytes = std::uint64_t{256} << 20;

// The refusal of what `path` leads to (links followed) when it exists and is not a regular file,
// worded as open_regular_file words it; nothing when it is a regular file or missing. Writes
// ask this before they put a new file in place: renamed over a FIFO or a device node, the new
// file would take the special file's name and the special file would be gone.
std::optional<FileStoreError> refuse_non_regular(const std::filesystem::path& path);

// The refusal of what `path` leads to (links followed) when it is a folder, worded as
// open_regular_file words it; nothing otherwise. The store never deletes a folder.
std::optional<FileStoreError> refuse_folder(const std::filesystem::path& path);

// The refusal of a change to the file at `path` (links followed) that its user may not write: a
// read-only file, or another user's. Replacing, renaming over and deleting a file need only the
// folder's permission, so the file's own is asked first and the file stays as a write into it
// would have left it. The system decides for the effective user, so for the superuser, as for
// any write of his, the mode bits do not. Nothing when the file may be written or is missing.
// `action` names the change for the operator ("覆盖", "删除").
std::optional<FileStoreError> refuse_unwritable(const std::filesystem::path& path,
                                                std::string_view action);

// An open descriptor of the regular file at `path` (links followed), opened with `flags`
// (`mode` when O_CREAT makes it). Anything else is refused as invalid input before it is opened,
// except a folder, which fails as the system fails a folder opened as a file.
StoreResult<int> open_regular_file(const std::filesystem::path& path, int flags, mode_t mode = 0);

}  // namespace halvora::fs_bridge
