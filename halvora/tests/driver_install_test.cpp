// Driver installation: where the installer is looked for, what is started, and what the
// shipped installer scripts put in place.
#include <stdlib.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver_setup/driver_install.hpp"
#include "driver_setup/udev_rules.hpp"
#include "fs_fixture.hpp"
#include "platform/library_search.hpp"
#include "platform/process_runner.hpp"
#include "temp_folder.hpp"
#include "udev_fixture.hpp"

namespace halvora::driver_setup {
namespace {

using models::BridgeErrorKind;
using models::VendorKind;
using testing::put;
using testing::slurp;
namespace stdfs = std::filesystem;

class RecordingLauncher final : public ElevatedLauncher {
 public:
  std::error_code start(const stdfs::path& program) const override {
    started.push_back(program);
    return result;
  }
  std::error_code result;
  mutable std::vector<stdfs::path> started;
};

class DriverInstallTest : public ::testing::Test {
 protected:
  testing::TempFolder temp_{"halvora-install"};
  const stdfs::path root_ = temp_.path();
  InstallerRoots roots_{root_ / "exe" / "resources", root_ / "exe"};
  RecordingLauncher launcher_;
};

TEST_F(DriverInstallTest, LooksOnlyInTheResourceAndExecutableFolders) {
  EXPECT_THAT(installer_candidates(VendorKind::Tolvex, roots_),
              ::testing::ElementsAre(root_ / "exe/resources/drivers/tolvex/install-udev-rules.sh",
                                     root_ / "exe/drivers/tolvex/install-udev-rules.sh"));
  EXPECT_THAT(installer_candidates(VendorKind::Ocean, {std::nullopt, stdfs::path("rel")}),
              ::testing::IsEmpty());
}

TEST_F(DriverInstallTest, StartsTheFirstRegularFileAndSkipsAFolderOfTheSameName) {
  const stdfs::path in_resources = root_ / "exe/resources/drivers/ocean/install-udev-rules.sh";
  const stdfs::path beside_exe = root_ / "exe/drivers/ocean/install-udev-rules.sh";
  stdfs::create_directories(in_resources);  // a folder named like the installer
  put(beside_exe, "#!/bin/sh\n");

  const auto answer = install_driver(VendorKind::Ocean, roots_, launcher_);
  EXPECT_EQ(
      models::to_json_text(answer),
      R"({"vendor":"Ocean","supported":true,"success":true,"data":true,"error":null,"meta":null})");
  EXPECT_THAT(launcher_.started, ::testing::ElementsAre(beside_exe));

  // Once the resource folder holds a real installer, it comes first.
  stdfs::remove(in_resources);
  put(in_resources, "#!/bin/sh\n");
  launcher_.started.clear();
  install_driver(VendorKind::Ocean, roots_, launcher_);
  EXPECT_THAT(launcher_.started, ::testing::ElementsAre(in_resources));
}

TEST_F(DriverInstallTest, NoInstallerOrAFailedStartIsATransportError) {
  const std::string failure =
      R"({"vendor":"Tolvex","supported":true,"success":false,"data":null,"error":"TransportError","meta":null})";
  // The other vendor's installer is not a stand-in.
  put(root_ / "exe/drivers/ocean/install-udev-rules.sh", "#!/bin/sh\n");
  EXPECT_EQ(models::to_json_text(install_driver(VendorKind::Tolvex, roots_, launcher_)), failure);
  EXPECT_TRUE(launcher_.started.empty());

  put(root_ / "exe/drivers/tolvex/install-udev-rules.sh", "#!/bin/sh\n");
  launcher_.result = std::make_error_code(std::errc::no_such_file_or_directory);
  EXPECT_EQ(models::to_json_text(install_driver(VendorKind::Tolvex, roots_, launcher_)), failure);
  EXPECT_EQ(launcher_.started.size(), 1u);
}

// The build ships the installers beside the program (the tests live there too). Run without
// administrator rights into a temporary root, each must install a rule that the driver check
// then accepts as granting access to its vendor's devices.
TEST_F(DriverInstallTest, ShippedInstallersPutARuleTheCheckAccepts) {
  const auto exe_dir = platform::executable_dir();
  ASSERT_TRUE(exe_dir);
  const struct {
    VendorKind vendor;
    const char* vendor_id;
    const char* other_id;
  } cases[] = {{VendorKind::Tolvex, "0403", "2457"}, {VendorKind::Ocean, "2457", "0403"}};
  for (const auto& c : cases) {
    const auto installer = find_installer(installer_candidates(c.vendor, {std::nullopt, exe_dir}));
    ASSERT_TRUE(installer) << "installer not shipped beside " << exe_dir->string();
    const stdfs::path dest = root_ / models::to_string(c.vendor);
    ::setenv("HALVORA_UDEV_ROOT", dest.c_str(), 1);
    const auto run = platform::run_with_time_limit({installer->string()}, std::chrono::seconds(20));
    ::unsetenv("HALVORA_UDEV_ROOT");
    ASSERT_EQ(run.exit_code, 0) << run.errors;

    const stdfs::path rules = dest / "etc/udev/rules.d";
    // A desktop user in no special group: the shipped rule must open the device to the seat's user.
    const UserIdentity user{"operator", {"operator"}};
    const testing::SeatRulesFolder seat;
    const auto found = find_access_rules({rules, seat.path()}, {c.vendor_id, {}}, user);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 1u) << models::to_string(c.vendor);
    EXPECT_EQ(find_access_rules({rules, seat.path()}, {c.other_id, {}}, user)->size(), 0u);
    for (const auto& entry : stdfs::directory_iterator(rules)) {
      EXPECT_EQ(entry.path().extension(), ".rules") << "no temporary file left behind";
      EXPECT_EQ(stdfs::status(entry).permissions() & stdfs::perms::all,
                stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read |
                    stdfs::perms::others_read);
    }
  }
  EXPECT_NE(slurp(root_ / "Tolvex/etc/udev/rules.d/60-halvora-tolvex-ftdi.rules").find("ftdi_sio"),
            std::string::npos)
      << "the FTDI rule file carries the note about the kernel's serial driver";
}

// The installer runs as root in a folder that others may have prepared: a link already placed
// at the old fixed temporary name or at the rule's own name must never be written through.
TEST_F(DriverInstallTest, InstallerNeverWritesThroughALinkInTheRulesFolder) {
  const auto exe_dir = platform::executable_dir();
  ASSERT_TRUE(exe_dir);
  const auto installer =
      find_installer(installer_candidates(VendorKind::Ocean, {std::nullopt, exe_dir}));
  ASSERT_TRUE(installer);
  const std::string shipped = slurp(installer->parent_path() / "60-halvora-ocean.rules");
  ASSERT_FALSE(shipped.empty());

  const struct {
    const char* name;
    const char* link;  // inside the rules folder
    bool victim_is_folder;
  } cases[] = {
      {"link at the old temporary name", "60-halvora-ocean.rules.tmp", false},
      {"link at the rule's name", "60-halvora-ocean.rules", false},
      {"link at the rule's name to a folder", "60-halvora-ocean.rules", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempFolder temp{"halvora-udev"};
    const stdfs::path rules = temp.path() / "etc/udev/rules.d";
    const stdfs::path victim = temp.path() / "victim";
    stdfs::create_directories(rules);
    if (c.victim_is_folder) {
      stdfs::create_directories(victim);
    } else {
      put(victim, "keep me\n");
    }
    stdfs::create_symlink(victim, rules / c.link);

    ::setenv("HALVORA_UDEV_ROOT", temp.path().c_str(), 1);
    const auto run = platform::run_with_time_limit({installer->string()}, std::chrono::seconds(20));
    ::unsetenv("HALVORA_UDEV_ROOT");
    ASSERT_EQ(run.exit_code, 0) << run.errors;

    if (c.victim_is_folder) {
      EXPECT_TRUE(stdfs::is_empty(victim)) << "nothing moved into the linked folder";
    } else {
      EXPECT_EQ(slurp(victim), "keep me\n");
    }
    const stdfs::path rule = rules / "60-halvora-ocean.rules";
    EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(rule)))
        << "the rule is a file of its own";
    EXPECT_EQ(slurp(rule), shipped);
    for (const auto& entry : stdfs::directory_iterator(rules)) {
      if (entry.path().filename() == c.link || entry.path() == rule) continue;
      ADD_FAILURE() << "left behind: " << entry.path();
    }
  }
}

}  // namespace
}  // namespace halvora::driver_setup
