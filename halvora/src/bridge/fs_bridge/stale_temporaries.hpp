#pragma once
// Sweeping away the temporary files that writes cut short by a crash left behind, in the folders
// the program writes into. A write removes those of its own target; these take the rest.
#include <filesystem>

namespace halvora::fs_bridge {

// The program folder's `config` and `basic` folders and the project that the settings file names
// as current, each with the folders below it.
void remove_stale_temporaries_at_start();

// The project's folder and the folders below it; run when the page opens or creates a project.
void remove_stale_temporaries_of_project(const std::filesystem::path& project);

}  // namespace halvora::fs_bridge
