#pragma once
// logind's part of udev's rules: the rules file that hands the devices tagged "uaccess" to the
// user of the seat. Without it in effect the tag opens nothing.
#include <filesystem>
#include <string>

#include "fs_fixture.hpp"
#include "temp_folder.hpp"

namespace halvora::testing {

inline const std::string kSeatLateName = "73-seat-late.rules";
inline const std::string kSeatLateRules =
    "ACTION==\"remove\", GOTO=\"seat_late_end\"\n"
    "TAG==\"uaccess\", ENV{MAJOR}!=\"\", RUN{builtin}+=\"uaccess\"\n"
    "LABEL=\"seat_late_end\"\n";

// A packaged rules folder that holds only that file, to read beside the rules under test.
class SeatRulesFolder {
 public:
  SeatRulesFolder() { put(temp_.path() / kSeatLateName, kSeatLateRules); }
  const std::filesystem::path& path() const { return temp_.path(); }

 private:
  TempFolder temp_{"halvora-seat"};
};

}  // namespace halvora::testing
