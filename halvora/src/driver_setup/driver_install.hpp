#pragma once
// Starting the driver installer shipped with the program for a vendor, with administrator
// rights: on Linux the project's script that installs the vendor's udev rule, started through
// pkexec so that the desktop asks for the password.
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "bridge/models/bridge_response.hpp"
#include "bridge/models/identifiers.hpp"

namespace halvora::driver_setup {

inline constexpr const char* kInstallerFile = "install-udev-rules.sh";

class ElevatedLauncher {
 public:
  virtual ~ElevatedLauncher() = default;
  // Starts `program` elevated and returns without waiting; set when it could not be started.
  virtual std::error_code start(const std::filesystem::path& program) const = 0;
};

// Through /usr/bin/pkexec, detached from this process.
class PkexecLauncher final : public ElevatedLauncher {
 public:
  std::error_code start(const std::filesystem::path& program) const override;
};

struct InstallerRoots {
  std::optional<std::filesystem::path> resource_dir;
  std::optional<std::filesystem::path> executable_dir;
};

// The program's resource folder ("resources" beside the executable) and the executable's own.
InstallerRoots system_installer_roots();

// <root>/drivers/<vendor folder>/install-udev-rules.sh for the resource folder, then the
// executable's folder. Only folders that ship with the program: never the working directory
// or the source tree, since whatever is found runs as root.
std::vector<std::filesystem::path> installer_candidates(models::VendorKind vendor,
                                                        const InstallerRoots& roots);

// The first candidate that is a regular file.
std::optional<std::filesystem::path> find_installer(
    const std::vector<std::filesystem::path>& candidates);

// Success with data true once the installer is started; TransportError when there is none or
// it could not be started.
models::BridgeResponse<bool> install_driver(models::VendorKind vendor, const InstallerRoots& roots,
                                            const ElevatedLauncher& launcher);

}  // namespace halvora::driver_setup
