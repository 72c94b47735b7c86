// Any rules file text through the rule reader: every logical line is judged for both vendors
// without fault, and whatever a line grants, a key that no vendor id matches, one that excludes
// every id, or one that the device's arrival does not fit, takes away; so does a file read after
// logind has handed out the tagged devices, and a backslash that continues the text's last line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "driver_setup/udev_rules.hpp"
#include "fuzz_support.hpp"
#include "lib/text.hpp"

using namespace halvora::driver_setup;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  halvora::fuzz::add_seeds_and_dictionary(argc, argv, HALVORA_FUZZ_SEEDS, HALVORA_FUZZ_DICT);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const UserIdentity user{"alice", {"alice", "plugdev", "dialout"}};
  std::string_view content(reinterpret_cast<const char*>(data), size);
  const auto rules = udev_rule_lines(content);
  const auto continued = udev_rule_lines(std::string(content) + "\\");
  HALVORA_FUZZ_CHECK(continued.size() <= rules.size() &&
                     std::equal(continued.begin(), continued.end(), rules.begin()));
  for (const auto& rule : rules) {
    HALVORA_FUZZ_CHECK(!rule.empty() && halvora::text::is_valid_utf8(rule));
    for (const UsbDeviceNode& node : {UsbDeviceNode{"0403", {"6001"}}, UsbDeviceNode{"2457", {}}}) {
      if (rule_grants_access(rule, node, user, false)) {
        HALVORA_FUZZ_CHECK(rule_grants_access(rule, node, user));
      }
      if (!rule_grants_access(rule, node, user)) continue;
      HALVORA_FUZZ_CHECK(!rule_grants_access(rule + ", ATTRS{idVendor}!=\"*\"", node, user));
      HALVORA_FUZZ_CHECK(!rule_grants_access("ATTRS{idVendor}==\"zzzz\", " + rule, node, user));
      HALVORA_FUZZ_CHECK(!rule_grants_access(rule + ", ACTION==\"remove\"", node, user));
    }
  }
  return 0;
}
