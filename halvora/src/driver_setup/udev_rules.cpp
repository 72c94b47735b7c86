#include "driver_setup/udev_rules.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "lib/text.hpp"

namespace halvora::driver_setup {

namespace fs = std::filesystem;

namespace {

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// A rule that only names the id (a braille display's driver choice, a device database entry)
// changes nothing about who may open the device.
bool grants_access(std::string_view lowered_line) {
  return contains(lowered_line, "mode") || contains(lowered_line, "group") ||
         contains(lowered_line, "owner") || contains(lowered_line, "uaccess");
}

// The id must be what idVendor is compared with: `ATTRS{idVendor}=="0403"`. The same digits
// as a product id or inside a longer id do not count.
bool names_vendor(std::string_view lowered_line, std::string_view lowered_vendor) {
  const std::string quoted = "\"" + std::string(lowered_vendor) + "\"";
  for (std::size_t key = lowered_line.find("idvendor"); key != std::string_view::npos;
       key = lowered_line.find("idvendor", key + 1)) {
    std::string_view rest = lowered_line.substr(key + 8);
    if (!rest.empty() && rest.front() == '}') rest.remove_prefix(1);
    rest = text::trim(rest);
    if (!rest.starts_with("==")) continue;
    rest = text::trim(rest.substr(2));
    if (rest.starts_with(quoted)) return true;
  }
  return false;
}

std::vector<fs::path> rule_files(const fs::path& dir, bool& readable) {
  std::vector<fs::path> files;
  std::error_code error;
  fs::directory_iterator it(dir, error);
  if (error) return files;
  readable = true;
  for (fs::directory_iterator end; !error && it != end; it.increment(error)) {
    if (it->path().extension() != ".rules") continue;
    std::error_code kind_error;
    if (it->is_regular_file(kind_error)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::vector<fs::path> system_udev_rule_dirs() {
  return {"/etc/udev/rules.d", "/lib/udev/rules.d", "/usr/lib/udev/rules.d"};
}

std::optional<std::vector<std::string>> find_access_rules(const std::vector<fs::path>& dirs,
                                                          std::string_view vendor_id) {
  const std::string vendor = text::ascii_lower(vendor_id);
  bool any_readable = false;
  std::vector<std::string> found;
  std::vector<fs::path> seen;
  for (const auto& dir : dirs) {
    // /lib is often a link to /usr/lib: the same rules are read once.
    std::error_code error;
    const fs::path real = fs::weakly_canonical(dir, error);
    if (std::find(seen.begin(), seen.end(), real) != seen.end()) continue;
    seen.push_back(real);
    for (const auto& file : rule_files(dir, any_readable)) {
      std::ifstream in(file, std::ios::binary);
      for (std::string raw; std::getline(in, raw);) {
        const std::string line(text::trim(text::utf8_lossy(raw)));
        if (line.empty() || line.front() == '#') continue;
        const std::string lowered = text::ascii_lower(line);
        if (names_vendor(lowered, vendor) && grants_access(lowered)) {
          found.push_back(file.string() + ": " + line);
        }
      }
    }
  }
  if (!any_readable) return std::nullopt;
  return found;
}

}  // namespace halvora::driver_setup
