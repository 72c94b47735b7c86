// Driver checks: the process helpers, the device listing, and the evidence lines and answers
// for both vendors, with the processes, udev folders and USB devices replaced by fixtures.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver_setup/driver_status.hpp"
#include "driver_setup/library_marker.hpp"
#include "driver_setup/udev_rules.hpp"
#include "driver_setup/usb_device_record.hpp"
#include "fs_fixture.hpp"
#include "platform/library_search.hpp"
#include "platform/usb_device_listing.hpp"
#include "temp_folder.hpp"
#include "udev_fixture.hpp"

namespace halvora::driver_setup {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::put;
using Lines = std::vector<std::string>;
namespace stdfs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Processes

TEST(RunHiddenCommand, GivesOutputOnlyForACleanExitOfAnAbsoluteProgram) {
  EXPECT_EQ(run_hidden_command("/bin/sh", {"-c", "printf 'a\\377b'; echo err >&2"}),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(run_hidden_command("/bin/sh", {"-c", "printf partial; exit 1"}), std::nullopt);
  EXPECT_EQ(run_hidden_command("/halvora/no/such/program", {}), std::nullopt);
  // A bare name would be found through PATH, which is never consulted.
  EXPECT_EQ(run_hidden_command("sh", {"-c", "printf x"}), std::nullopt);
}

TEST(RunHiddenCommand, KillsAChildStillRunningAtThreeSeconds) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run_hidden_command("/bin/sh", {"-c", "printf early; sleep 20"}), std::nullopt);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(2980));
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(MatchingOutputLines, FindsNeedlesInAnyCaseAndKeepsTheLineTrimmed) {
  const std::string output =
      "Published Name: oem3.inf\r\n"
      "Original Name:      FTDIBUS.INF   \r\n"
      "\r\n"
      "  \t \n"
      "Provider: ftdiport.inf\n"
      "no match here";
  EXPECT_THAT(matching_output_lines(output, {"ftdibus.inf", "FtdiPort.inf"}),
              ElementsAre("Original Name:      FTDIBUS.INF", "Provider: ftdiport.inf"));
  EXPECT_THAT(matching_output_lines("", {"x"}), ElementsAre());
}

TEST(LimitMatchLines, ShowsTwelveAndCountsTheRest) {
  Lines fifteen;
  for (int i = 1; i <= 15; ++i) fifteen.push_back("line " + std::to_string(i));
  Lines out{"query: x"};
  limit_match_lines(out, fifteen);
  ASSERT_EQ(out.size(), 14u);
  EXPECT_EQ(out[1], "match: line 1");
  EXPECT_EQ(out[12], "match: line 12");
  EXPECT_EQ(out[13], "match: ... 3 more");

  Lines exactly;
  limit_match_lines(exactly, Lines(12, "m"));
  EXPECT_EQ(exactly.size(), 12u) << "no remainder line for exactly twelve";
}

// ---------------------------------------------------------------------------------------------
// Device listing records

TEST(DeviceListing, ReadsObjectArrayAndNullAndRefusesWhatDoesNotFit) {
  const struct {
    const char* text;
    std::optional<std::size_t> records;
  } cases[] = {
      {R"({"Status":"OK","Present":true,"Other":[1]})", 1},
      {R"([{"Status":"OK"},{"Present":false,"ProblemCode":null}])", 2},
      {"null", 0},
      {"[]", 0},
      {"5", std::nullopt},
      {R"("OK")", std::nullopt},
      {R"({"ProblemCode":-1})", std::nullopt},
      {R"({"ProblemCode":1.5})", std::nullopt},
      {R"({"ProblemCode":4294967296})", std::nullopt},
      {R"({"Status":5})", std::nullopt},
      {R"({"Present":"true"})", std::nullopt},
      {R"([{"Status":"OK"},7])", std::nullopt},
      {"", std::nullopt},
      {"{\"Status\":", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto records = parse_device_listing(c.text);
    EXPECT_EQ(records ? std::optional(records->size()) : std::nullopt, c.records) << c.text;
  }
}

TEST(DeviceListing, HealthNeedsStatusOkPresentAndNoProblem) {
  const struct {
    const char* text;
    bool healthy;
  } cases[] = {
      {R"({"Status":"OK","Present":true})", true},
      {R"({"Status":"OK","Present":true,"ProblemCode":0})", true},
      {R"({"Status":"Ok","Present":true})", false},
      {R"({"Status":"OK","Present":false})", false},
      {R"({"Status":"OK"})", false},
      {R"({"Status":"OK","Present":true,"ProblemCode":28})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_healthy(parse_device_listing(c.text)->at(0)), c.healthy) << c.text;
  }
}

// ---------------------------------------------------------------------------------------------
// udev rules and simulator libraries

const UserIdentity kAlice{"alice", {"alice", "plugdev"}};
const UsbDeviceNode kTolvexNode{"0403", {"6001"}};

TEST(UdevRule, GrantsOnlyWhenItMatchesTheVendorAndOpensTheDeviceToTheUser) {
  const struct {
    const char* rule;
    bool grants;
  } cases[] = {
      {R"(SUBSYSTEM=="usb", ATTRS{idVendor}=="0403", MODE="0666")", true},
      {R"(ATTR{idVendor}=="0403", MODE="666")", true},
      {R"(ENV{ID_VENDOR_ID}=="0403", TAG+="uaccess")", true},
      {R"(ATTRS{idVendor}=="0403", TAG+="uaccess", SYMLINK+="tolvex%n")", true},
      // A model name holds "mode"; naming a device grants nothing.
      {R"(ENV{ID_MODEL}=="FT232R", ATTRS{idVendor}=="0403", ENV{ID_MM_DEVICE_IGNORE}="1")", false},
      {R"(ATTRS{idVendor}=="0403", MODE="0600")", false},  // root only
      {R"(ATTRS{idVendor}=="0403", MODE="0664")", false},  // others may only read
      {R"(ATTRS{idVendor}=="0403", MODE="0999")", false},
      // Group and owner bits count for the user's own groups and name only.
      {R"(ATTRS{idVendor}=="0403", MODE="0660", GROUP="plugdev")", true},
      {R"(ATTRS{idVendor}=="0403", MODE="0660", GROUP="dialout")", false},
      {R"(ATTRS{idVendor}=="0403", MODE="0640", GROUP="plugdev")", false},
      {R"(ATTRS{idVendor}=="0403", GROUP="plugdev")", true},  // udev then leaves 0660
      {R"(ATTRS{idVendor}=="0403", MODE="0600", OWNER="alice")", true},
      {R"(ATTRS{idVendor}=="0403", OWNER="bob", MODE="0660")", false},
      {R"(ATTRS{idVendor}=="0403", OWNER="alice", GROUP="dialout", MODE="0060")", false},
      // Assignments in order: ":=" is final, "-=" takes a tag away.
      {R"(ATTRS{idVendor}=="0403", MODE:="0600", MODE="0666")", false},
      {R"(ATTRS{idVendor}=="0403", MODE="0600", MODE="0666")", true},
      {R"(ATTRS{idVendor}=="0403", TAG+="uaccess", TAG-="uaccess")", false},
      {R"(ATTRS{idVendor}=="0403", TAG+="seat")", false},
      // The vendor comparison: shell patterns with "|", never an assignment or another id.
      {R"(ATTRS{idVendor}=="2457|0403", MODE="0666")", true},
      {R"(ATTRS{idVendor}=="04?3", MODE="0666")", true},
      {R"(ATTRS{idVendor}=="10403", MODE="0666")", false},
      {R"(ATTRS{idVendor}!="0403", MODE="0666")", false},
      {R"(ATTRS{idVendor}=="0403", ATTRS{idVendor}!="04*", MODE="0666")", false},
      {R"(ATTRS{idVendor}="0403", MODE="0666")", false},  // ATTRS only compares: no rule
      {R"(SUBSYSTEM="usb", MODE="0666")", false},
      {R"(ATTRS{idProduct}=="0403", MODE="0666")", false},
      // A rule that names no vendor opens every USB device it fits, this one too.
      {R"(SUBSYSTEM=="usb", MODE="0666")", true},
      {R"(SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", TAG+="uaccess")", true},
      {R"(SUBSYSTEM=="tty", MODE="0666")", false},
      {R"(SUBSYSTEM=="usb", MODE="0664")", false},
      // Keys are case-sensitive, and a line udev would refuse is no rule.
      {R"(attrs{idVendor}=="0403", mode="0666")", false},
      {R"(ATTRS{idVendor}=="0403", MODE="0666)", false},
      {R"(ATTRS{idVendor}=="0403", MODE="0666"x)", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rule_grants_access(c.rule, kTolvexNode, kAlice), c.grants) << c.rule;
  }
}

// udev applies a rule only when all its match keys hold, and the D2XX library opens the USB
// device node, not a serial port, as the device arrives.
TEST(UdevRule, CountsOnlyWhenEveryMatchKeyFitsTheDeviceNodeAsItArrives) {
  const struct {
    const char* rule;
    bool grants;
  } cases[] = {
      {R"(ACTION=="remove", ATTRS{idVendor}=="0403", MODE="0666")", false},
      {R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="0403", MODE="0666")", false},
      {R"(KERNEL=="ttyUSB*", ATTRS{idVendor}=="0403", MODE="0666")", false},
      {R"(ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6014", MODE="0666")", false},
      {R"(ENV{DEVTYPE}=="usb_interface", ATTRS{idVendor}=="0403", MODE="0666")", false},
      {R"(SUBSYSTEM!="usb", ATTRS{idVendor}=="0403", MODE="0666")", false},
      {R"(ENV{ID_MODEL_ID}!="6001", ATTRS{idVendor}=="0403", MODE="0666")", false},
      // What the node holds beyond this cannot be told here, so such a rule may not apply.
      {R"(ATTRS{serial}=="FT123456", ATTRS{idVendor}=="0403", MODE="0666")", false},
      {R"(ACTION=="add", SUBSYSTEM=="usb", ATTRS{idVendor}=="0403", MODE="0666")", true},
      {R"(ACTION!="remove", SUBSYSTEMS=="usb", ATTRS{idVendor}=="0403", TAG+="uaccess")", true},
      {R"(ACTION=="add|change", ATTR{idVendor}=="0403", ATTR{idProduct}=="6001", MODE="0666")",
       true},
      {R"(KERNEL=="[0-9]*-[0-9]*", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="60*", MODE="0666")",
       true},
      {R"(SUBSYSTEM=="usb", ENV{DEVTYPE}=="usb_device", ATTRS{idVendor}=="0403", TAG+="uaccess")",
       true},
      {R"(SUBSYSTEM=="usb", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6014|6001", MODE="0666")",
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rule_grants_access(c.rule, kTolvexNode, kAlice), c.grants) << c.rule;
  }
  // Without products of its own a node fits any product a rule names beside its vendor, but a
  // product without the vendor may be another maker's.
  EXPECT_TRUE(
      rule_grants_access(R"(ATTRS{idVendor}=="2457", ATTRS{idProduct}=="1022", MODE="0666")",
                         UsbDeviceNode{"2457", {}}, kAlice));
  EXPECT_FALSE(rule_grants_access(R"(ATTRS{idProduct}=="1022", MODE="0666")",
                                  UsbDeviceNode{"2457", {}}, kAlice));
  EXPECT_TRUE(rule_grants_access(R"(ATTRS{idProduct}=="6001", MODE="0666")", kTolvexNode, kAlice));
}

// udev reads the rules files in the order of their names across its folders, hidden ones left
// out: a local file overrides a runtime one and both a packaged one of the same name, a link to
// /dev/null or an empty file masks it, and a folder of that name is no rules file at all. logind
// hands the devices tagged "uaccess" to the seat's user in 73-seat-late.rules, so the tag counts
// only before that file and only while it is in effect. A rule still continued at the end of its
// file is dropped, and a GOTO whose keys hold skips every rule up to its LABEL in the same file.
TEST(UdevRule, CountsOnlyRulesUdevAppliesInTime) {
  const std::string uaccess = "ATTRS{idVendor}==\"0403\", TAG+=\"uaccess\"\n";
  const std::string mode = "ATTRS{idVendor}==\"0403\", MODE=\"0666\"\n";
  const std::string label = "LABEL=\"end\"\n";
  const std::string& seat = testing::kSeatLateRules;
  // In place of a file: a link to what follows the arrow, or a folder.
  const std::string masked = "-> /dev/null";
  const std::string nowhere = "-> /halvora/no/such/file";
  const std::string a_folder = "<folder>";
  struct File {
    const char* folder;  // "etc" (local), "run" (runtime) or "lib" (packaged)
    std::string name;
    std::string content;
  };
  const std::string seat_late = testing::kSeatLateName;
  const struct {
    std::vector<File> files;
    Lines counted;              // folder/name of each rule that counts, in udev's order
    bool packaged_seat = true;  // lib/73-seat-late.rules as logind installs it
  } cases[] = {
      {{{"etc", "72-tolvex.rules", uaccess}}, {"etc/72-tolvex.rules"}},
      {{{"etc", "73-seat-late-tolvex.rules", uaccess}}, {"etc/73-seat-late-tolvex.rules"}},
      {{{"etc", "73-tolvex.rules", uaccess}}, {}},
      {{{"etc", "99-tolvex.rules", uaccess + mode}}, {"etc/99-tolvex.rules"}},
      {{{"etc", "60-b.rules", mode}, {"lib", "10-a.rules", mode}},
       {"lib/10-a.rules", "etc/60-b.rules"}},
      {{{"etc", "60-tolvex.rules", "# switched off\n"}, {"lib", "60-tolvex.rules", mode}}, {}},
      {{{"etc", "60-tolvex.rules", "ATTRS{idVendor}==\"0403\", \\\n  MODE=\"0666\" \\"}}, {}},
      {{{"etc", "60-tolvex.rules", mode + "ATTRS{idVendor}==\"0403\", \\\n"}},
       {"etc/60-tolvex.rules"}},
      // The uaccess tag without logind's rules in effect: missing, masked by a link or an empty
      // file, or overridden by a file that does not hand the device over; a copy that does, in
      // any folder, and a folder of its name, leave the tag working. A MODE needs none of it.
      {{{"etc", "60-tolvex.rules", uaccess}}, {}, false},
      {{{"etc", "60-tolvex.rules", uaccess + mode}}, {"etc/60-tolvex.rules"}, false},
      {{{"etc", seat_late, masked}, {"etc", "60-tolvex.rules", uaccess}}, {}},
      {{{"run", seat_late, ""}, {"etc", "60-tolvex.rules", uaccess}}, {}},
      {{{"etc", seat_late, "# off\n"}, {"etc", "60-tolvex.rules", uaccess}}, {}},
      {{{"etc", seat_late, seat}, {"etc", "60-tolvex.rules", uaccess}}, {"etc/60-tolvex.rules"}},
      {{{"run", seat_late, seat}, {"etc", "60-tolvex.rules", uaccess}},
       {"etc/60-tolvex.rules"},
       false},
      {{{"etc", seat_late, a_folder}, {"etc", "60-tolvex.rules", uaccess}},
       {"etc/60-tolvex.rules"}},
      // Masks and the runtime folder.
      {{{"etc", "60-tolvex.rules", masked}, {"lib", "60-tolvex.rules", mode}}, {}},
      {{{"run", "60-tolvex.rules", masked}, {"lib", "60-tolvex.rules", mode}}, {}},
      {{{"etc", "60-tolvex.rules", masked}, {"run", "60-tolvex.rules", mode}}, {}},
      {{{"etc", "60-tolvex.rules", ""}, {"lib", "60-tolvex.rules", mode}}, {}},
      {{{"run", "60-tolvex.rules", mode}}, {"run/60-tolvex.rules"}},
      {{{"run", "60-tolvex.rules", uaccess}, {"lib", "60-tolvex.rules", "# off\n"}},
       {"run/60-tolvex.rules"}},
      {{{"etc", "60-tolvex.rules", "# off\n"}, {"run", "60-tolvex.rules", mode}}, {}},
      // What is no rules file: a hidden one, a folder or a link that leads nowhere, which mask
      // nothing either.
      {{{"etc", ".60-tolvex.rules", mode}}, {}},
      {{{"etc", "60-tolvex.rules", a_folder}, {"lib", "60-tolvex.rules", mode}},
       {"lib/60-tolvex.rules"}},
      {{{"etc", "60-tolvex.rules", nowhere}, {"lib", "60-tolvex.rules", mode}},
       {"lib/60-tolvex.rules"}},
      {{{"etc", "60-tolvex.rules", a_folder},
        {"run", "60-tolvex.rules", masked},
        {"lib", "60-tolvex.rules", mode}},
       {}},
      // Jumps: one that is taken, certainly or perhaps, skips the rule; one that is not, or that
      // lands before it, does not; a GOTO without a LABEL after it in its own file is ignored.
      {{{"etc", "60-tolvex.rules", "GOTO=\"end\"\n" + mode + label}}, {}},
      {{{"etc", "60-tolvex.rules", "SUBSYSTEM==\"usb\", GOTO=\"end\"\n" + mode + label}}, {}},
      {{{"etc", "60-tolvex.rules", "ATTRS{serial}==\"FT1\", GOTO=\"end\"\n" + mode + label}}, {}},
      {{{"etc", "60-tolvex.rules",
         "ACTION!=\"add\", GOTO=\"end\"\nSUBSYSTEM!=\"usb\", GOTO=\"end\"\n" + mode + label}},
       {"etc/60-tolvex.rules"}},
      {{{"etc", "60-tolvex.rules", "ATTRS{idVendor}!=\"0403\", GOTO=\"end\"\n" + mode + label}},
       {"etc/60-tolvex.rules"}},
      {{{"etc", "60-tolvex.rules", "GOTO=\"end\"\n" + label + mode}}, {"etc/60-tolvex.rules"}},
      {{{"etc", "60-tolvex.rules", "GOTO=\"elsewhere\"\n" + mode + label}},
       {"etc/60-tolvex.rules"}},
      {{{"etc", "60-tolvex.rules", label + "GOTO=\"end\"\n" + mode}}, {"etc/60-tolvex.rules"}},
      {{{"etc", "10-jump.rules", "GOTO=\"end\"\n"}, {"etc", "60-tolvex.rules", mode + label}},
       {"etc/60-tolvex.rules"}},
      // A jump that a taken jump skips is never made.
      {{{"etc", "60-tolvex.rules", "GOTO=\"over\"\nGOTO=\"end\"\nLABEL=\"over\"\n" + mode + label}},
       {"etc/60-tolvex.rules"}},
  };
  EXPECT_EQ(system_udev_rule_dirs(),
            (std::vector<stdfs::path>{"/etc/udev/rules.d", "/run/udev/rules.d",
                                      "/usr/local/lib/udev/rules.d", "/usr/lib/udev/rules.d",
                                      "/lib/udev/rules.d"}));
  for (const auto& c : cases) {
    testing::TempFolder temp{"halvora-udev"};
    for (const auto& folder : {"etc", "run", "lib"})
      stdfs::create_directories(temp.path() / folder);
    if (c.packaged_seat) put(temp.path() / "lib" / seat_late, seat);
    for (const auto& f : c.files) {
      const stdfs::path at = temp.path() / f.folder / f.name;
      if (f.content.starts_with("-> ")) {
        stdfs::create_symlink(f.content.substr(3), at);
      } else if (f.content == a_folder) {
        stdfs::create_directory(at);
        put(at / "60-inside.rules", mode);
      } else {
        put(at, f.content);
      }
    }
    const auto found = find_access_rules(
        {temp.path() / "etc", temp.path() / "run", temp.path() / "lib"}, kTolvexNode, kAlice);
    ASSERT_TRUE(found);
    Lines counted;
    for (const auto& line : *found) {
      const auto file = stdfs::path(line.substr(0, line.find(": ")));
      counted.push_back((file.parent_path().filename() / file.filename()).string());
    }
    std::string files = c.packaged_seat ? "lib/" + seat_late + " (logind's)\n" : "";
    for (const auto& f : c.files) files += std::string(f.folder) + "/" + f.name + ":\n" + f.content;
    EXPECT_EQ(counted, c.counted) << files;
  }
}

TEST(UdevRule, TheRuleFilesTheInstallersShipGrantAccess) {
  const char* bin = std::getenv("HALVORA_BIN_DIR");
  ASSERT_NE(bin, nullptr);
  for (const auto& [folder, node] :
       {std::pair{"tolvex", kTolvexNode}, std::pair{"ocean", UsbDeviceNode{"2457", {}}}}) {
    const testing::SeatRulesFolder seat;
    const auto rules =
        find_access_rules({stdfs::path(bin) / "drivers" / folder, seat.path()}, node, kAlice);
    ASSERT_TRUE(rules) << folder;
    EXPECT_EQ(rules->size(), 1u) << folder;
  }
}

// The simulators' folder of this build.
stdfs::path sim_dir() {
  if (const char* dir = std::getenv("HALVORA_SIM_DIR")) return dir;
  const auto exe = platform::executable_dir();
  return exe ? *exe / "sim" : stdfs::path();
}

TEST(LibraryMarker, FindsOnlySymbolsTheFileItselfDefines) {
  const stdfs::path simulator = sim_dir() / "libftd2xx.so";
  ASSERT_TRUE(stdfs::is_regular_file(simulator)) << simulator;
  testing::TempFolder temp{"halvora-elf"};
  put(temp.path() / "text.so", "not a library\n");
  {
    // The simulator cut short after its header: the tables it points to are gone.
    const std::string bytes = testing::slurp(simulator);
    put(temp.path() / "truncated.so", bytes.substr(0, bytes.size() / 2));
  }
  const struct {
    stdfs::path file;
    const char* symbol;
    bool exported;
  } cases[] = {
      {simulator, "halvora_simulated_driver", true},
      {simulator, "halvora_simulated", false},
      // The bus library beside it answers the FT_* calls, but does not carry the marker.
      {sim_dir() / "libftsim_bus.so", "halvora_simulated_driver", false},
      {sim_dir() / "libftsim_bus.so", "FT_Open", true},
      // What the test program calls from libc (sim_dir() above) is only referenced, not defined.
      {"/proc/self/exe", "getenv", false},
      {temp.path() / "text.so", "halvora_simulated_driver", false},
      {temp.path() / "truncated.so", "halvora_simulated_driver", false},
      {temp.path() / "missing.so", "halvora_simulated_driver", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(library_exports(c.file, c.symbol), c.exported) << c.file << " " << c.symbol;
  }
}

TEST(LibraryMarker, APathThatIsNoFileDefinesNothingAndDoesNotWait) {
  // Opening a FIFO for reading waits for a writer; a path the linker cache names must not.
  testing::TempFolder temp{"halvora-elf"};
  const stdfs::path fifo = temp.path() / "libftd2xx.so";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto answer = std::async(std::launch::async,
                           [&] { return library_exports(fifo, "halvora_simulated_driver"); });
  const bool answered = answer.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  if (!answered) std::ofstream(fifo) << "";  // lets the stuck read go before the test ends
  EXPECT_TRUE(answered);
  EXPECT_FALSE(answer.get());
  EXPECT_FALSE(library_exports(temp.path(), "halvora_simulated_driver"));
}

// ---------------------------------------------------------------------------------------------
// Checks

class FakeRunner final : public ProcessRunner {
 public:
  std::optional<std::string> run(const std::string& program,
                                 const std::vector<std::string>& arguments) const override {
    std::string line = program;
    for (const auto& a : arguments) line += " " + a;
    calls.push_back(line);
    auto it = outputs.find(line);
    return it == outputs.end() ? std::nullopt : it->second;
  }
  std::map<std::string, std::optional<std::string>> outputs;
  mutable Lines calls;
};

class DriverStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    local_rules_ = root_ / "etc" / "udev" / "rules.d";
    system_rules_ = root_ / "lib" / "udev" / "rules.d";
    stdfs::create_directories(local_rules_);
    put(system_rules_ / testing::kSeatLateName, testing::kSeatLateRules);
    probe_.processes = &runner_;
    probe_.udev_rule_dirs = {local_rules_, system_rules_, root_ / "missing"};
    probe_.user = kAlice;
    probe_.list_devices = [this](const std::string& id) -> std::optional<std::string> {
      listed_ids_.push_back(id);
      return listing_;
    };
    probe_.find_library = [this](const std::string& file) {
      searched_.push_back(file);
      return libraries_;
    };
  }
  testing::TempFolder temp_{"halvora-driver"};
  const stdfs::path root_ = temp_.path();
  stdfs::path local_rules_, system_rules_;
  FakeRunner runner_;
  DriverProbe probe_;
  std::optional<std::string> listing_ = "null";
  Lines libraries_;
  Lines listed_ids_, searched_;
};

const std::string kFtdiCriteria =
    "criteria: every match key fits the USB device node libftd2xx.so opens "
    "(ACTION add, SUBSYSTEM usb, ENV{DEVTYPE} usb_device, KERNEL a USB device name "
    "(1-1|1-1.4|3-2.1.4), idVendor 0403, idProduct 6001; no other match key), no GOTO that may "
    "be taken jumps over the rule, and (TAG+=\"uaccess\" read before a rules file in effect "
    "runs the uaccess builtin, or MODE read-write for others, for GROUP in "
    "[alice, plugdev] or for OWNER alice)";

const char* kLdconfigFtdi =
    "312 libs found in cache `/etc/ld.so.cache'\n"
    "\tlibftd2xx.so (libc6,x86-64) => /usr/local/lib/libftd2xx.so\n"
    "\tlibc.so.6 (libc6,x86-64) => /lib/x86_64-linux-gnu/libc.so.6\n";

TEST_F(DriverStatusTest, TolvexIsInstalledWithTheLibraryAndAnAccessRule) {
  runner_.outputs["/sbin/ldconfig -p"] = kLdconfigFtdi;
  const std::string rule =
      R"(SUBSYSTEM=="usb", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", MODE="0666")";
  // A rule may go on over lines ending in a backslash; the evidence shows it joined.
  put(local_rules_ / "70-ftdi.rules", "# FTDI\n  " + rule +
                                          "  \n"
                                          "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"0403\", \\\n"
                                          "    TAG+=\"uaccess\"\n");
  const std::string file = (local_rules_ / "70-ftdi.rules").string();
  const auto status = get_driver_status(models::VendorKind::Tolvex, probe_);
  EXPECT_TRUE(status.installed);
  EXPECT_EQ(status.message, "Tolvex driver detected");
  EXPECT_THAT(status.debug_lines,
              ElementsAre("query: ldconfig -p", "matches: 1",
                          "match: libftd2xx.so (libc6,x86-64) => /usr/local/lib/libftd2xx.so",
                          "query: library search libftd2xx.so", "matches: 0", "match: none",
                          "query: udev rules idVendor=0403", kFtdiCriteria, "matches: 2",
                          "match: " + file + ": " + rule,
                          "match: " + file +
                              R"(: SUBSYSTEM=="usb", ATTRS{idVendor}=="0403", TAG+="uaccess")",
                          "result: installed=true"));
  EXPECT_THAT(searched_, ElementsAre("libftd2xx.so"));
}

TEST_F(DriverStatusTest, TolvexNeedsBothTheLibraryAndARuleThatGrantsAccess) {
  // Rules that name the id without opening the device to users do not count.
  put(system_rules_ / "85-brltty.rules",
      "ENV{PRODUCT}==\"403/*\", ATTRS{idVendor}==\"0403\", ENV{BRLTTY_BRAILLE_DRIVER}=\"bm\"\n");
  put(system_rules_ / "40-other.rules",
      "# ATTRS{idVendor}==\"0403\", MODE=\"0666\"\n"
      "ATTRS{idVendor}==\"10403\", MODE=\"0666\"\n"
      "ATTRS{idVendor}==\"1234\", ATTRS{idProduct}==\"0403\", MODE=\"0666\"\n"
      "ENV{ID_MODEL}==\"FT232R\", ATTRS{idVendor}==\"0403\", SYMLINK+=\"ft232r\"\n"
      "ATTRS{idVendor}==\"0403\", MODE=\"0600\"\n");
  // Nor do rules udev applies to something else: the device leaving, its serial port, another
  // FTDI product.
  put(local_rules_ / "99-ftdi-serial.rules",
      "ACTION==\"remove\", ATTRS{idVendor}==\"0403\", MODE=\"0666\"\n"
      "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"0403\", MODE=\"0666\"\n"
      "KERNEL==\"ttyUSB*\", ATTRS{idVendor}==\"0403\", MODE=\"0666\"\n"
      "ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6014\", TAG+=\"uaccess\"\n");
  put(system_rules_ / "0403.txt", "ATTRS{idVendor}==\"0403\", MODE=\"0666\"\n");
  libraries_ = {"/opt/halvora/libftd2xx.so"};
  auto status = get_driver_status(models::VendorKind::Tolvex, probe_);
  EXPECT_FALSE(status.installed);
  EXPECT_EQ(status.message, "Tolvex driver not detected");
  EXPECT_THAT(
      status.debug_lines,
      ElementsAre("query-error: ldconfig -p", "query: library search libftd2xx.so", "matches: 1",
                  "match: /opt/halvora/libftd2xx.so", "query: udev rules idVendor=0403",
                  kFtdiCriteria, "matches: 0", "match: none", "result: installed=false"));

  // The rule alone, without any library, is not enough either.
  libraries_.clear();
  put(local_rules_ / "60-tolvex.rules", "ATTRS{idVendor}==\"0403\", TAG+=\"uaccess\"\n");
  status = get_driver_status(models::VendorKind::Tolvex, probe_);
  EXPECT_FALSE(status.installed);
  EXPECT_EQ(status.debug_lines.back(), "result: installed=false");
}

TEST_F(DriverStatusTest, TolvexDoesNotCountTheSimulatorAsTheDriver) {
  const std::string simulator = (sim_dir() / "libftd2xx.so").string();
  ASSERT_TRUE(stdfs::is_regular_file(simulator)) << simulator;
  put(local_rules_ / "60-tolvex.rules", "ATTRS{idVendor}==\"0403\", TAG+=\"uaccess\"\n");
  runner_.outputs["/sbin/ldconfig -p"] = "\tlibftd2xx.so (libc6,x86-64) => " + simulator + "\n";
  libraries_ = {simulator};
  const std::string note =
      "simulator: " + simulator + " exports halvora_simulated_driver, not counted as a driver";
  auto status = get_driver_status(models::VendorKind::Tolvex, probe_);
  EXPECT_FALSE(status.installed);
  EXPECT_THAT(status.debug_lines,
              ElementsAre("query: ldconfig -p", "matches: 1",
                          "match: libftd2xx.so (libc6,x86-64) => " + simulator, note,
                          "query: library search libftd2xx.so", "matches: 1", "match: " + simulator,
                          note, "query: udev rules idVendor=0403", kFtdiCriteria, "matches: 1",
                          ::testing::_, "result: installed=false"));

  // A real driver beside it still counts.
  libraries_.push_back("/usr/local/lib/libftd2xx.so");
  status = get_driver_status(models::VendorKind::Tolvex, probe_);
  EXPECT_TRUE(status.installed);
}

TEST_F(DriverStatusTest, TolvexRulesQueryFailsWhenNoRulesFolderCanBeRead) {
  probe_.udev_rule_dirs = {root_ / "missing"};
  runner_.outputs["/sbin/ldconfig -p"] = kLdconfigFtdi;
  const auto status = get_driver_status(models::VendorKind::Tolvex, probe_);
  EXPECT_FALSE(status.installed);
  EXPECT_THAT(status.debug_lines, ::testing::Contains("query-error: udev rules idVendor=0403"));
}

TEST_F(DriverStatusTest, OceanWithAHealthyDeviceIsInstalledWithoutFurtherQueries) {
  listing_ =
      R"({"Status":"OK","Present":true,"FriendlyName":"Flame","InstanceId":"/dev/bus/usb/001/005"})";
  const auto status = get_driver_status(models::VendorKind::Ocean, probe_);
  EXPECT_TRUE(status.installed);
  EXPECT_EQ(status.message, "Ocean driver detected");
  EXPECT_THAT(
      status.debug_lines,
      ElementsAre("query: usb devices idVendor=2457", "criteria: status=OK present=true problem=0",
                  "device: status=OK present=true problem=- name=Flame "
                  "id=/dev/bus/usb/001/005 manufacturer=- service=-",
                  "match: healthy PnP device", "result: installed=true"));
  EXPECT_THAT(listed_ids_, ElementsAre("2457"));
  EXPECT_TRUE(runner_.calls.empty());
}

TEST_F(DriverStatusTest, OceanWithoutAccessIsNotInstalledEvenWhenRulesExist) {
  listing_ =
      R"([{"Status":"EACCES","Present":true,"ProblemCode":13},{"Status":"OK","Present":false}])";
  for (int i = 0; i < 15; ++i) {
    put(local_rules_ / ("r" + std::to_string(10 + i) + ".rules"),
        "ATTR{idVendor}==\"2457\", MODE=\"0660\", GROUP=\"plugdev\"\n");
  }
  const auto status = get_driver_status(models::VendorKind::Ocean, probe_);
  EXPECT_FALSE(status.installed);
  EXPECT_EQ(status.message, "Ocean driver not detected");
  const Lines& lines = status.debug_lines;
  ASSERT_EQ(lines.size(), 2u + 4u + 3u + 12u + 1u + 1u);
  EXPECT_EQ(lines[2],
            "device: status=EACCES present=true problem=13 name=- id=- manufacturer=- service=-");
  EXPECT_EQ(lines[3], "match: unhealthy PnP device");
  EXPECT_EQ(lines[5], "match: unhealthy PnP device");
  EXPECT_EQ(lines[6], "query: udev rules idVendor=2457");
  EXPECT_TRUE(
      lines[7].starts_with("criteria: every match key fits the USB device node OceanDirect opens"))
      << lines[7];
  EXPECT_EQ(lines[8], "matches: 15");
  EXPECT_EQ(lines[21], "match: ... 3 more");
  EXPECT_EQ(lines[22], "result: installed=false");
  EXPECT_TRUE(runner_.calls.empty()) << "rules matched, so the linker cache is not asked";
}

TEST_F(DriverStatusTest, OceanWithNoDeviceOrAnUnreadableListingFallsBackToTheLinkerCache) {
  runner_.outputs["/sbin/ldconfig -p"] =
      "\tlibOceanDirect.so.2 (libc6,x86-64) => /usr/local/lib/libOceanDirect.so.2\n";
  auto status = get_driver_status(models::VendorKind::Ocean, probe_);
  EXPECT_THAT(
      status.debug_lines,
      ElementsAre("query: usb devices idVendor=2457", "criteria: status=OK present=true problem=0",
                  "device: none", "query: udev rules idVendor=2457",
                  "criteria: every match key fits the USB device node OceanDirect opens "
                  "(ACTION add, SUBSYSTEM usb, ENV{DEVTYPE} usb_device, KERNEL a USB device name "
                  "(1-1|1-1.4|3-2.1.4), idVendor 2457, idProduct any beside idVendor; no other "
                  "match key), no GOTO that may be taken jumps over the rule, and "
                  "(TAG+=\"uaccess\" read before a rules file in effect runs the uaccess "
                  "builtin, or MODE read-write for others, for GROUP in [alice, plugdev] or for "
                  "OWNER alice)",
                  "matches: 0", "match: none", "query: ldconfig -p", "matches: 1",
                  "match: libOceanDirect.so.2 (libc6,x86-64) => "
                  "/usr/local/lib/libOceanDirect.so.2",
                  "result: installed=false"));
  EXPECT_FALSE(status.installed);

  for (const std::optional<std::string>& listing :
       {std::optional<std::string>{}, std::optional<std::string>{"5"},
        std::optional<std::string>{R"({"ProblemCode":-1})"}}) {
    listing_ = listing;
    status = get_driver_status(models::VendorKind::Ocean, probe_);
    EXPECT_EQ(status.debug_lines.at(2), "query-error: usb devices idVendor=2457");
    EXPECT_FALSE(status.installed);
  }
}

// ---------------------------------------------------------------------------------------------
// The USB device listing over a fake sysfs and /dev tree

TEST_F(DriverStatusTest, ListsTheVendorsDevicesWithTheAccessToTheirNodes) {
  const platform::UsbTree tree{root_ / "sys", root_ / "dev"};
  const auto device = [&](const char* name, const char* vendor, const char* bus,
                          const char* address) {
    const stdfs::path dir = tree.devices / name;
    put(dir / "idVendor", std::string(vendor) + "\n");
    put(dir / "busnum", std::string(bus) + "\n");
    put(dir / "devnum", std::string(address) + "\n");
    return dir;
  };
  const stdfs::path flame = device("1-2", "2457", "1", "5");
  put(flame / "product", "FLAME-S\n");
  put(flame / "manufacturer", "Ocean Insight\n");
  stdfs::create_directory_symlink("../../../bus/usb/drivers/usb", flame / "driver");
  put(tree.nodes / "001" / "005", "");
  device("1-3", "2457", "1", "9");  // its node is gone: unplugged while listing
  device("2-1", "0403", "2", "2");
  put(tree.devices / "1-2:1.0" / "bInterfaceClass", "ff\n");
  put(tree.devices / "3-1" / "idVendor", "2457\n");  // bus and address unreadable

  const auto records = parse_device_listing(platform::list_usb_devices(tree, "2457"));
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 3u);
  EXPECT_EQ(device_line(records->at(0)),
            "device: status=OK present=true problem=0 name=FLAME-S id=" +
                (tree.nodes / "001" / "005").string() + " manufacturer=Ocean Insight service=usb");
  EXPECT_TRUE(is_healthy(records->at(0)));
  EXPECT_EQ(records->at(1).status, "ENOENT");
  EXPECT_EQ(records->at(1).problem_code, 2u);
  EXPECT_FALSE(is_healthy(records->at(1)));
  EXPECT_EQ(records->at(2).instance_id, "3-1");
  EXPECT_FALSE(is_healthy(records->at(2)));

  EXPECT_EQ(platform::list_usb_devices({root_ / "nothing", tree.nodes}, "2457"), "[]");
}

TEST_F(DriverStatusTest, ListsDevicesWhoseNamesAreNotText) {
  const platform::UsbTree tree{root_ / "sys", root_ / "dev"};
  const stdfs::path device = tree.devices / "1-\xce\xff";
  put(device / "idVendor", "2457\n");
  put(device / "product", "FLAME\xff\n");
  stdfs::create_directory_symlink("../drivers/usb\xfe", device / "driver");
  const auto records = parse_device_listing(platform::list_usb_devices(tree, "2457"));
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->at(0).instance_id, "1-\uFFFD\uFFFD");
  EXPECT_EQ(records->at(0).friendly_name, "FLAME\uFFFD");
  EXPECT_EQ(records->at(0).service, "usb\uFFFD");
}

// ---------------------------------------------------------------------------------------------
// Through the dispatcher, over this machine's own places

TEST(DriverCommands, AnswerEnvelopesForBothVendors) {
  asio::thread_pool pool{1};
  lib::Dispatcher dispatcher{pool};
  lib::register_all_commands(dispatcher);
  for (const char* vendor : {"Tolvex", "Ocean"}) {
    const auto answer = dispatcher.run_now({"get_driver_status",
                                            {{"vendor", vendor}, {"app", nullptr}},
                                            false,
                                            "main",
                                            lib::Responder([](bool, std::string) {})});
    ASSERT_TRUE(answer.resolved) << answer.text;
    const auto envelope = nlohmann::json::parse(answer.text);
    EXPECT_EQ(envelope["vendor"], vendor);
    EXPECT_EQ(envelope["success"], true);
    EXPECT_EQ(envelope["error"], nullptr);
    const auto& lines = envelope["data"]["debug_lines"];
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), envelope["data"]["installed"] == true ? "result: installed=true"
                                                                  : "result: installed=false");
  }
  const auto refused = dispatcher.run_now({"install_driver",
                                           {{"vendor", "Nikon"}},
                                           false,
                                           "main",
                                           lib::Responder([](bool, std::string) {})});
  EXPECT_FALSE(refused.resolved);
}

}  // namespace
}  // namespace halvora::driver_setup
