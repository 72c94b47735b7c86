#include "driver_setup/driver_install.hpp"

#include "platform/library_search.hpp"
#include "platform/process_runner.hpp"

namespace halvora::driver_setup {

namespace fs = std::filesystem;

namespace {

const char* vendor_folder(models::VendorKind vendor) {
  return vendor == models::VendorKind::Tolvex ? "tolvex" : "ocean";
}

}  // namespace

std::error_code PkexecLauncher::start(const fs::path& program) const {
  return platform::start_detached({"/usr/bin/pkexec", program.string()});
}

InstallerRoots system_installer_roots() {
  InstallerRoots roots;
  roots.executable_dir = platform::executable_dir();
  if (roots.executable_dir) roots.resource_dir = *roots.executable_dir / "resources";
  return roots;
}

std::vector<fs::path> installer_candidates(models::VendorKind vendor, const InstallerRoots& roots) {
  std::vector<fs::path> candidates;
  for (const auto& root : {roots.resource_dir, roots.executable_dir}) {
    // A relative root would resolve against the working directory.
    if (!root || !root->is_absolute()) continue;
    candidates.push_back(*root / "drivers" / vendor_folder(vendor) / kInstallerFile);
  }
  return candidates;
}

std::optional<fs::path> find_installer(const std::vector<fs::path>& candidates) {
  for (const auto& candidate : candidates) {
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

models::BridgeResponse<bool> install_driver(models::VendorKind vendor, const InstallerRoots& roots,
                                            const ElevatedLauncher& launcher) {
  using Response = models::BridgeResponse<bool>;
  const auto installer = find_installer(installer_candidates(vendor, roots));
  if (!installer || launcher.start(*installer)) {
    return Response::failure(vendor, models::BridgeErrorKind::TransportError);
  }
  return Response::ok(vendor, true);
}

}  // namespace halvora::driver_setup
