#pragma once
// Folders and files that only the running user may reach. Libraries staged here are loaded into
// the process, so another local user must not be able to plant or swap one, and a copy cut short
// by a crash must never be taken for a good one.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace halvora::platform {

// Makes `dir` when missing (mode 0700) and checks it: a real folder, not a link, owned by this
// user and closed to group and others. The refusal text, or none when the folder is fit.
std::optional<std::string> ensure_private_folder(const std::filesystem::path& dir);

// A per-user folder under the system temporary folder, named `base` plus the user id; checked
// as ensure_private_folder does.
std::variant<std::filesystem::path, std::string> private_temp_folder(const std::string& base);

enum class CopyOutcome { Kept, Copied };

// Leaves at `target` a byte-for-byte copy of `source`. An existing regular file with the same
// size and content is kept; anything else is replaced by a copy written under a temporary name
// in the same folder and renamed over the target, so a reader never finds half a file.
std::variant<CopyOutcome, std::string> place_exact_copy(const std::filesystem::path& source,
                                                        const std::filesystem::path& target);

}  // namespace halvora::platform
