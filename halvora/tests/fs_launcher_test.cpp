// Opening folders and the maker's web page, seen through a recording stand-in for the desktop
// opener placed first on PATH.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "bridge/fs_bridge/maker_website.hpp"
#include "fs_fixture.hpp"

namespace halvora::testing {
namespace {

using Calls = std::vector<std::vector<std::string>>;

class LauncherTest : public FileStoreTest {
 protected:
  void SetUp() override {
    FileStoreTest::SetUp();
    const stdfs::path bin = root_ / "bin";
    calls_ = root_ / "calls";
    stdfs::create_directories(calls_);
    // Each start leaves one file with its arguments, one per line, complete once renamed.
    put(bin / "xdg-open",
        "#!/bin/sh\n"
        "out=\"$HALVORA_TEST_CALLS/call.$$\"\n"
        ": > \"$out.part\"\n"
        "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out.part\"; done\n"
        "mv \"$out.part\" \"$out\"\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + saved_path_).c_str(), 1);
    ::setenv("HALVORA_TEST_CALLS", calls_.c_str(), 1);
  }

  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::unsetenv("HALVORA_TEST_CALLS");
    ::unsetenv(fs_bridge::kMakerWebsiteVariable);
    FileStoreTest::TearDown();
  }

  // The arguments of every start so far, once `expected` starts have finished recording.
  Calls recorded(std::size_t expected) {
    Calls calls;
    for (int waited = 0; waited < 1000; ++waited) {
      calls.clear();
      for (const auto& entry : stdfs::directory_iterator(calls_)) {
        if (entry.path().extension() == ".part") continue;
        std::vector<std::string> args;
        std::istringstream lines(slurp(entry.path()));
        for (std::string line; std::getline(lines, line);) args.push_back(line);
        calls.push_back(args);
      }
      if (calls.size() >= expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return calls;
  }

  stdfs::path calls_;
  std::string saved_path_;
};

TEST_F(LauncherTest, OpenDirectoryCreatesTheTrimmedFolderAndPassesItAsOneArgument) {
  const std::string sent = "  " + root_.string() + "\\new folder/-deep $(x)\t";
  EXPECT_EQ(ok("open_directory", {{"path", sent}}), true);
  const stdfs::path folder = root_ / "new folder" / "-deep $(x)";
  EXPECT_TRUE(stdfs::is_directory(folder));
  EXPECT_EQ(recorded(1), (Calls{{folder.string()}}));
}

TEST_F(LauncherTest, OpenDirectoryRefusesWhatIsNotAFolderAndStartsNothing) {
  put(root_ / "notes.txt", "x");
  const struct {
    std::string path;
    const char* kind;
  } cases[] = {
      {" \t ", "InvalidParameter"},
      {(root_ / "notes.txt").string(), "InvalidParameter"},
      {(root_ / "notes.txt" / "sub").string(), "InvalidParameter"},  // cannot be created
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure("open_directory", {{"path", c.path}}), c.kind) << c.path;
  }
  // A relative folder is handed on absolute, so its name cannot pass for an option.
  const stdfs::path saved_cwd = stdfs::current_path();
  stdfs::current_path(root_);
  EXPECT_EQ(ok("open_directory", {{"path", "--help"}}), true);
  stdfs::current_path(saved_cwd);
  EXPECT_EQ(recorded(1), (Calls{{(root_ / "--help").string()}}));
}

TEST_F(LauncherTest, OfficialWebsiteHandsOnOnlyWebAddresses) {
  EXPECT_EQ(ok("open_official_website"), true);
  EXPECT_EQ(recorded(1), (Calls{{fs_bridge::kMakerWebsite}}));

  for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "https://",
                              "https://a b", "--help", "http:///path"}) {
    ::setenv(fs_bridge::kMakerWebsiteVariable, address, 1);
    EXPECT_EQ(failure("open_official_website"), "InvalidParameter") << address;
  }
  const char* query = "HTTP://maker.example/p?a=1&b=$(id);c";
  ::setenv(fs_bridge::kMakerWebsiteVariable, query, 1);
  EXPECT_EQ(ok("open_official_website"), true);
  const Calls calls = recorded(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0] == std::vector<std::string>{query} ||
              calls[1] == std::vector<std::string>{query});
}

TEST_F(LauncherTest, AnOpenerThatCannotStartIsATransportError) {
  ::setenv("PATH", (root_ / "empty").c_str(), 1);
  EXPECT_EQ(failure("open_directory", {{"path", root_.string()}}), "TransportError");
  EXPECT_EQ(failure("open_official_website"), "TransportError");
}

}  // namespace
}  // namespace halvora::testing
