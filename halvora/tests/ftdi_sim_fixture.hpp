#pragma once
// The simulated FTDI driver as the device tests reach it: the folder the program searches is
// pointed at the simulator, and its control functions come from the same process-wide bus that
// every loaded copy of the driver (and so every copy of libquz) talks to.
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>

#include "command_runner.hpp"
#include "platform/dynamic_library.hpp"
#include "platform/library_search.hpp"

namespace halvora::testing {

constexpr int kBadCrcFault = 2;
constexpr int kReplyCodeFault = 4;
constexpr int kUnpluggedFault = 5;
constexpr int kNoFault = 0;

class Simulator {
 public:
  Simulator() {
    std::string dir;
    if (const char* env = std::getenv("HALVORA_SIM_DIR")) {
      dir = env;
    } else if (auto exe = platform::executable_dir()) {
      dir = (*exe / "sim").string();  // the build puts the simulators beside the tests
    }
    if (dir.empty()) return;
    setenv("HALVORA_VENDOR_LIB_DIR", dir.c_str(), 1);
    auto opened = platform::DynamicLibrary::open(dir + "/libftd2xx.so");
    if (auto* lib = std::get_if<platform::DynamicLibrary>(&opened)) {
      library_ = std::make_unique<platform::DynamicLibrary>(std::move(*lib));
    }
  }
  bool available() const { return library_ != nullptr; }
  void configure(const char* text) { fn<int (*)(const char*)>("ftsim_configure")(text); }
  // `arg` is the reply code of a reply-code fault.
  void set_fault(int index, int fault, int arg = 0) {
    fn<int (*)(int, int, int)>("ftsim_set_fault")(index, fault, arg);
  }
  void set_list_failure(bool on) { fn<void (*)(int)>("ftsim_set_list_failure")(on ? 1 : 0); }
  // Requests the device at `index` of the configuration has received.
  int request_count(int index) { return fn<int (*)(int)>("ftsim_request_count")(index); }
  // Whether any loaded copy of the driver holds the device open.
  bool is_open(int index) { return fn<int (*)(int)>("ftsim_is_open")(index) == 1; }

 private:
  template <class F>
  F fn(const char* name) {
    return reinterpret_cast<F>(library_->symbol(name).address);
  }
  std::unique_ptr<platform::DynamicLibrary> library_;
};

inline Simulator& simulator() {
  static Simulator instance;
  return instance;
}

}  // namespace halvora::testing
