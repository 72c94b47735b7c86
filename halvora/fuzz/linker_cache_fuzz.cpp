// Any `ldconfig -p` output through both driver checks: the evidence lists exactly the lines that
// name the library, each one line of valid text, and a library alone never makes a driver.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "driver_setup/driver_status.hpp"
#include "fuzz_support.hpp"
#include "lib/text.hpp"

using namespace halvora;
using namespace halvora::driver_setup;

namespace {

// Answers from memory in place of a real child process, so an input alone decides what the linker
// cache says.
class CannedLinkerCache final : public ProcessRunner {
 public:
  std::optional<std::string> run(const std::string& program,
                                 const std::vector<std::string>& arguments) const override {
    // Just this exact program and argument list gets the output; a check that asks for anything
    // else receives nullopt.
    if (program != "/sbin/ldconfig" || arguments != std::vector<std::string>{"-p"}) {
      return std::nullopt;
    }
    return output;
  }
  std::string output;
};

// Counts the expected matches independently of the driver check. Only the line is lowered, so
// `needle` must already be lower case.
std::size_t lines_naming(std::string_view output, std::string_view needle) {
  std::size_t count = 0;
  std::size_t start = 0;
  // Using <= also visits the text after the last newline. For "libftd2xx\nLIBFTD2XX" (19 bytes)
  // start goes 0, 10, 20 and the count is 2; empty output makes one pass and counts 0.
  while (start <= output.size()) {
    auto end = std::min(output.find('\n', start), output.size());
    auto line = output.substr(start, end - start);
    if (text::ascii_lower(line).find(needle) != std::string::npos &&
        !text::trim_unicode(line).empty()) {
      ++count;
    }
    start = end + 1;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::add_seeds_and_dictionary(argc, argv, HALVORA_FUZZ_SEEDS, HALVORA_FUZZ_DICT);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CannedLinkerCache runner;
  // The runner hands over its child's output as valid UTF-8.
  runner.output = text::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  // Devices and library search are fixed to empty results, leaving the runner's output as the one
  // input that varies. The probe keeps a pointer to `runner`, which must outlive both status
  // calls.
  DriverProbe probe;
  probe.processes = &runner;
  probe.user = {"alice", {"alice"}};
  probe.list_devices = [](const std::string&) { return std::optional<std::string>("[]"); };
  probe.find_library = [](const std::string&) { return std::vector<std::string>{}; };

  const auto tolvex = get_driver_status(models::VendorKind::Tolvex, probe);
  HALVORA_FUZZ_CHECK(!tolvex.installed);
  const std::string expected =
      "matches: " + std::to_string(lines_naming(runner.output, "libftd2xx"));
  // The size test comes first so that reading entries 0 and 1 stays in range.
  HALVORA_FUZZ_CHECK(tolvex.debug_lines.size() > 2 &&
                     tolvex.debug_lines[0] == "query: ldconfig -p" &&
                     tolvex.debug_lines[1] == expected);
  const auto ocean = get_driver_status(models::VendorKind::Ocean, probe);
  HALVORA_FUZZ_CHECK(!ocean.installed);
  for (const auto* status : {&tolvex, &ocean}) {
    for (const auto& line : status->debug_lines) {
      HALVORA_FUZZ_CHECK(text::is_valid_utf8(line) && line.find('\n') == std::string::npos);
    }
  }
  return 0;
}
