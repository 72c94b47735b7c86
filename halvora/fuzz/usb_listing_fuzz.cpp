// Any attribute files a USB device folder can hold, read through the device listing and back
// through the listing reader that driver checks use: the listing is always JSON the reader
// accepts, with one healthy-or-not record per device of the vendor.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "driver_setup/usb_device_record.hpp"
#include "fuzz_support.hpp"
#include "lib/text.hpp"
#include "platform/usb_device_listing.hpp"

namespace fs = std::filesystem;
using namespace halvora;

namespace {

// Made once and removed at exit; never destroyed, so the exit handler can still read it.
const fs::path& scratch() {
  static const fs::path& dir = *[] {
    // Memory-backed where there is one: every input rebuilds the tree.
    std::error_code error;
    const fs::path base =
        fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "halvora-usb-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return new fs::path(pattern);
  }();
  static const bool cleaned_at_exit = [] {
    return std::atexit([] {
             std::error_code ignored;
             fs::remove_all(dir, ignored);
           }) == 0;
  }();
  (void)cleaned_at_exit;
  return dir;
}

// A name the kernel could give: no separator, no terminator, not "." or "..".
std::string entry_name(FuzzedDataProvider& input) {
  std::string name = input.ConsumeRandomLengthString(64);
  std::erase(name, '/');
  std::erase(name, '\0');
  if (name.empty() || name == "." || name == "..") name = "1-1";
  return name;
}

void put(const fs::path& file, const std::string& content) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::add_seeds_and_dictionary(argc, argv, HALVORA_FUZZ_SEEDS, HALVORA_FUZZ_DICT);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const platform::UsbTree tree{scratch() / "devices", scratch() / "nodes"};
  std::error_code error;
  fs::remove_all(scratch(), error);
  fs::create_directories(tree.devices);
  fs::create_directories(tree.nodes / "001");
  put(tree.nodes / "001" / "004", "");

  const int devices = input.ConsumeIntegralInRange(1, 3);
  for (int d = 0; d < devices; ++d) {
    const fs::path device = tree.devices / entry_name(input);
    fs::create_directories(device, error);
    if (error) continue;
    for (const char* attribute : {"idVendor", "busnum", "devnum", "product", "manufacturer"}) {
      if (input.ConsumeBool()) put(device / attribute, input.ConsumeRandomLengthString(256));
    }
    if (input.ConsumeBool())
      fs::create_symlink("../../drivers/" + entry_name(input), device / "driver", error);
  }

  const std::string listing = platform::list_usb_devices(tree, "2457");
  const auto records = driver_setup::parse_device_listing(listing);
  HALVORA_FUZZ_CHECK(records && records->size() <= static_cast<std::size_t>(devices));
  for (const auto& record : *records) {
    HALVORA_FUZZ_CHECK(record.present == true && record.status && record.problem_code);
    HALVORA_FUZZ_CHECK(driver_setup::is_healthy(record) == (*record.status == "OK"));
    (void)driver_setup::device_line(record);
  }
  return 0;
}
