// The file commands on a temporary folder tree: round trips, folders, listing, settings and
// the error kinds the page sees.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "bridge/fs_bridge/atomic_write.hpp"
#include "bridge/fs_bridge/regular_file.hpp"
#include "bridge/fs_bridge/stale_temporaries.hpp"
#include "bridge/fs_bridge/store_error.hpp"
#include "fs_fixture.hpp"
#include "platform/file_size_limit.hpp"

namespace halvora::testing {
namespace {

using fs_bridge::FileStoreError;
using fs_bridge::StoreErrorKind;

std::vector<std::string> names_in(const stdfs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FileStoreTest, WriteAndReadKeepEveryByteAndAcceptBothSeparators) {
  const std::string content = "\xEF\xBB\xBFwavelength,counts\r\n400,\xE5\x85\x89\r\n";
  const std::string windows_form = root_.string() + "\\proj\\csv\\x.csv";
  EXPECT_EQ(ok("write_calibration_file", {{"path", windows_form}, {"content", content}}), true);

  const stdfs::path written = root_ / "proj" / "csv" / "x.csv";
  EXPECT_EQ(slurp(written), content);
  EXPECT_EQ(ok("read_calibration_file", {{"path", written.string()}}), content);
  EXPECT_EQ(ok("read_calibration_file", {{"path", windows_form}}), content);

  // A shorter replacement leaves nothing of the longer file, and no scratch file beside it.
  EXPECT_EQ(ok("write_calibration_file", {{"path", written.string()}, {"content", "1"}}), true);
  EXPECT_EQ(slurp(written), "1");
  EXPECT_EQ(names_in(written.parent_path()), std::vector<std::string>{"x.csv"});
}

// The page tells the operator why a save failed, so the answer says which of these it was.
TEST_F(FileStoreTest, AFailedWriteNamesItsCause) {
  put(root_ / "proj" / "data", "a file where the data folder belongs");
  stdfs::create_directories(root_ / "proj" / "csv" / "taken.csv");
  stdfs::path locked = root_ / "locked";
  if (::geteuid() == 0) {
    // Permissions do not stop root; the kernel's own tree does.
    locked = "/sys/halvora-fs-test";
  } else {
    stdfs::create_directories(locked);
    stdfs::permissions(locked, stdfs::perms::owner_read | stdfs::perms::owner_exec);
  }
  const struct {
    stdfs::path path;
    const char* cause;
  } cases[] = {
      {"", "路径不存在"},
      {root_ / "proj" / "data" / "x.json", "路径中有一段不是文件夹"},
      {root_ / "proj" / "csv" / "taken.csv", "这是一个文件夹"},
      {locked / "data" / "x.json", "没有访问权限"},
  };
  for (const auto& c : cases) {
    const std::string cause =
        failure_cause("write_calibration_file", {{"path", c.path.string()}, {"content", "1"}});
    EXPECT_NE(cause.find(c.cause), std::string::npos) << c.path << ": " << cause;
  }
  std::error_code ignored;
  stdfs::permissions(root_ / "locked", stdfs::perms::owner_all, stdfs::perm_options::add, ignored);
}

TEST_F(FileStoreTest, RenameTakesAScratchFileOverItsRealNameInOneFolderOnly) {
  const stdfs::path folder = root_ / "basic" / "S1" / "calibration";
  put(folder / "radiometric_cal.json", "old");
  put(folder / "radiometric_cal.json.pending", "new");
  EXPECT_EQ(
      ok("rename_calibration_file", {{"path", (folder / "radiometric_cal.json.pending").string()},
                                     {"targetPath", (folder / "radiometric_cal.json").string()}}),
      true);
  EXPECT_EQ(slurp(folder / "radiometric_cal.json"), "new");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"radiometric_cal.json"});

  put(folder / "a.pending", "a");
  stdfs::create_directories(folder / "sub");
  const struct {
    stdfs::path from, to;
    const char* kind;
  } cases[] = {
      {folder / "missing.pending", folder / "x.json", "InvalidParameter"},
      {folder / "a.pending", root_ / "elsewhere.json", "InvalidParameter"},
      {folder / "a.pending", folder / "sub" / ".." / ".." / "x.json", "InvalidParameter"},
      {folder / "sub", folder / "x.json", "Busy"},
      {folder / "a.pending", folder / "sub", "Busy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure("rename_calibration_file",
                      {{"path", c.from.string()}, {"targetPath", c.to.string()}}),
              c.kind)
        << c.from << " -> " << c.to;
  }
  EXPECT_EQ(slurp(folder / "a.pending"), "a");
}

TEST_F(FileStoreTest, FileExistsAnswersForFilesAndFoldersAndNeverFails) {
  put(root_ / "f.json", "{}");
  EXPECT_EQ(ok("file_exists", {{"path", (root_ / "f.json").string()}}), true);
  EXPECT_EQ(ok("file_exists", {{"path", root_.string()}}), true);
  EXPECT_EQ(ok("file_exists", {{"path", (root_ / "missing").string()}}), false);
  EXPECT_EQ(ok("file_exists", {{"path", (root_ / "f.json" / "below").string()}}), false);
  EXPECT_EQ(ok("file_exists", {{"path", std::string("a\0b", 3)}}), false);
}

TEST_F(FileStoreTest, ReadFailuresAnswerTheirErrorKinds) {
  put(root_ / "latin1.csv", "caf\xE9");
  put(root_ / "file", "x");
  const struct {
    std::string path;
    const char* kind;
  } cases[] = {
      {(root_ / "missing.json").string(), "InvalidParameter"},
      {(root_ / "file" / "below.json").string(), "InvalidParameter"},
      {std::string("bad\0name", 8), "InvalidParameter"},
      {(root_ / "latin1.csv").string(), "TransportError"},
      {root_.string(), "Busy"},  // a folder read as a file
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure("read_calibration_file", {{"path", c.path}}), c.kind) << c.path;
  }
}

TEST(FileStoreErrorKinds, SystemErrorsSortAsTheirWindowsCounterparts) {
  const struct {
    FileStoreError error;
    models::BridgeErrorKind kind;
  } cases[] = {
      {FileStoreError::os(ENOENT, ""), models::BridgeErrorKind::InvalidParameter},
      {FileStoreError::os(ENOTDIR, ""), models::BridgeErrorKind::InvalidParameter},
      {FileStoreError::os(EINVAL, ""), models::BridgeErrorKind::InvalidParameter},
      {FileStoreError::os(ENAMETOOLONG, ""), models::BridgeErrorKind::InvalidParameter},
      {FileStoreError::os(EACCES, ""), models::BridgeErrorKind::Busy},
      {FileStoreError::os(EPERM, ""), models::BridgeErrorKind::Busy},
      {FileStoreError::os(ENOSPC, ""), models::BridgeErrorKind::TransportError},
      {FileStoreError::os(EEXIST, ""), models::BridgeErrorKind::TransportError},
      {FileStoreError::os(EBUSY, ""), models::BridgeErrorKind::TransportError},
      {FileStoreError::own(StoreErrorKind::NotFound, ""),
       models::BridgeErrorKind::InvalidParameter},
      {FileStoreError::own(StoreErrorKind::InvalidInput, ""),
       models::BridgeErrorKind::InvalidParameter},
      {FileStoreError::own(StoreErrorKind::PermissionDenied, ""), models::BridgeErrorKind::Busy},
      {FileStoreError::own(StoreErrorKind::InvalidData, ""),
       models::BridgeErrorKind::TransportError},
      {FileStoreError::own(StoreErrorKind::Other, ""), models::BridgeErrorKind::TransportError},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fs_bridge::bridge_error_kind_from_io(c.error), c.kind);
  }
}

// A write that cannot finish (here: the file-size limit; in the field: a full disk) must leave
// the file the operator had.
TEST_F(FileStoreTest, AWriteThatFailsHalfwayLeavesTheOldFileWhole) {
  const std::string old_settings = "{\n  \"global\": {}\n}";
  const std::string written_path = ok("write_settings_file", {{"content", old_settings}});

  platform::fail_writes_beyond_file_size_limit();  // as the program does at start-up
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string kind = failure("write_settings_file", {{"content", std::string(4096, 'x')}});
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);

  EXPECT_EQ(kind, "TransportError");
  EXPECT_EQ(slurp(written_path), old_settings);
  EXPECT_EQ(names_in(app_ / "config"), std::vector<std::string>{"settings.json"});
}

TEST_F(FileStoreTest, ProjectScaffoldMakesItsThreeFoldersAgainAndAgain) {
  const stdfs::path project = root_ / "projects" / "p1";
  EXPECT_EQ(ok("create_project_scaffold", {{"rootPath", project.string()}}), true);
  EXPECT_EQ(ok("create_project_scaffold", {{"rootPath", project.string()}}), true);
  EXPECT_EQ(names_in(project), (std::vector<std::string>{"calibration", "data", "logs"}));

  put(root_ / "plain-file", "x");
  EXPECT_NE(failure("create_project_scaffold", {{"rootPath", (root_ / "plain-file").string()}}),
            "");
}

// The kind alone ("InvalidParameter") does not tell the operator what to mend; the cause does.
TEST_F(FileStoreTest, AFailureSaysItsCauseWithThePath) {
  put(root_ / "plain-file", "x");
  const std::string under_file = (root_ / "plain-file" / "p").string();
  const std::string missing = (root_ / "nowhere" / "x.json").string();
  struct Case {
    const char* command;
    json args;
    const char* kind;
    std::vector<std::string> said;
  };
  const std::vector<Case> cases = {
      {"create_project_scaffold",
       {{"rootPath", under_file}},
       "InvalidParameter",
       {"无法创建文件夹 " + under_file, "路径中有一段不是文件夹"}},
      {"write_calibration_file",
       {{"path", under_file + "/x.csv"}, {"content", "x"}},
       "InvalidParameter",
       {"路径中有一段不是文件夹"}},
      {"read_calibration_file",
       {{"path", missing}},
       "InvalidParameter",
       {"无法打开 " + missing, "路径不存在"}},
      {"read_calibration_file", {{"path", root_.string()}}, "Busy", {"这是一个文件夹"}},
      {"create_project_scaffold", {{"rootPath", "D:\\Lab"}}, "InvalidParameter", {"Windows 路径"}},
  };
  for (const auto& c : cases) {
    const auto [kind, cause] = failure_with_cause(c.command, c.args);
    EXPECT_EQ(kind, c.kind) << c.command << " " << c.args.dump();
    for (const auto& text : c.said) {
      EXPECT_NE(cause.find(text), std::string::npos) << c.command << ": " << cause;
    }
  }
}

TEST_F(FileStoreTest, ListingFindsMatchingFilesAtAnyDepthSortedByBytes) {
  const stdfs::path data = root_ / "data";
  for (const char* name : {"a.csv", "b.Csv", "sub/c.CSV", "deep/er/x.csv", "folder.csv/e.csv",
                           "B.csv", "d.csv.bak", ".csv", "noext", "f.txt", "deep/g.csvx"}) {
    put(data / name, "1");
  }
  const std::vector<std::string> expected{
      "B.csv", "a.csv", "b.Csv", "deep/er/x.csv", "folder.csv/e.csv", "sub/c.CSV"};
  for (const char* extension : {"..CSV", ".csv", "csv"}) {
    EXPECT_EQ(
        ok("list_files_by_extension", {{"rootPath", data.string()}, {"extension", extension}}),
        json(expected))
        << extension;
  }
  const std::string windows_form = root_.string() + "\\data";
  EXPECT_EQ(ok("list_files_by_extension", {{"rootPath", windows_form}, {"extension", "txt"}}),
            json({"f.txt"}));
  EXPECT_EQ(ok("list_files_by_extension",
               {{"rootPath", (root_ / "missing").string()}, {"extension", "csv"}}),
            json::array());
}

// Each folder is walked once, and a file is listed under the route with the fewest links.
TEST_F(FileStoreTest, ListingFollowsFolderLinksButWalksEachFolderOnce) {
  const stdfs::path data = root_ / "data";
  put(data / "sub" / "c.csv", "1");
  put(data / "z" / "z.csv", "1");
  put(root_ / "elsewhere" / "y.csv", "1");
  stdfs::create_directory_symlink(data, data / "sub" / "back-to-top");
  stdfs::create_directory_symlink(root_ / "elsewhere", data / "sub" / "linked");
  stdfs::create_directory_symlink(root_ / "elsewhere", data / "z" / "again");
  stdfs::create_directory_symlink(data / "z", data / "a-link-to-z");
  // A ladder: every rung reached through its folder and through a link beside it, and a link
  // back up to the top on each, so the routes to the bottom double with each rung.
  stdfs::path rung = data / "ladder";
  for (int i = 0; i < 14; ++i) {
    stdfs::create_directories(rung / "d");
    stdfs::create_directory_symlink(rung / "d", rung / "l");
    stdfs::create_directory_symlink(data, rung / "up");
    rung /= "d";
  }
  put(rung / "bottom.csv", "1");
  std::string bottom = "ladder";
  for (int i = 0; i < 14; ++i) bottom += "/d";
  bottom += "/bottom.csv";

  EXPECT_EQ(ok("list_files_by_extension", {{"rootPath", data.string()}, {"extension", "csv"}}),
            json({bottom, "sub/c.csv", "sub/linked/y.csv", "z/z.csv"}));
}

// Each folder is opened from its parent's descriptor and known by its own, a folder behind a link
// too: a tree deeper than a path can name (PATH_MAX), with a link to a folder at its bottom, is
// listed whole, as the system lets any program walk it. Two chains deeper than the folders whose
// descriptors the walk keeps open branch at one folder, so that the walk comes back to it from
// below to go on.
TEST_F(FileStoreTest, ListingReachesFoldersDeeperThanAPathCanName) {
  const stdfs::path data = root_ / "data";
  put(data / "top.csv", "1");
  put(root_ / "elsewhere" / "y.csv", "1");
  // Folders of one name, each inside the previous one, below `at`: their descriptors, the
  // deepest last.
  const auto chain_below = [](int at, const std::string& name, int depth) {
    std::vector<int> chain;
    for (int i = 0; i < depth; ++i) {
      if (::mkdirat(at, name.c_str(), 0700) != 0) break;
      at = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (at < 0) break;
      chain.push_back(at);
    }
    return chain;
  };
  // Taken down from the bottom: no path reaches it for the fixture's clean-up.
  const auto take_down = [](int at, const std::string& name, const std::vector<int>& chain) {
    for (std::size_t i = chain.size(); i-- > 0;) {
      ::close(chain[i]);
      ::unlinkat(i == 0 ? at : chain[i - 1], name.c_str(), AT_REMOVEDIR);
    }
  };
  const auto put_at = [](int folder, const char* file) {
    const int fd = ::openat(folder, file, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  };
  const std::string name(60, 'd');
  constexpr int kDepth = 80, kBranch = 5, kSideDepth = 70;
  const int top = ::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(top, 0);
  const std::vector<int> chain = chain_below(top, name, kDepth);
  ASSERT_EQ(chain.size(), std::size_t{kDepth});
  const std::vector<int> side_chain = chain_below(chain[kBranch - 1], "side", kSideDepth);
  ASSERT_EQ(side_chain.size(), std::size_t{kSideDepth});
  put_at(chain.back(), "deep.csv");
  put_at(side_chain.back(), "side.csv");
  ASSERT_EQ(::symlinkat((root_ / "elsewhere").c_str(), chain.back(), "deep_link"), 0);
  // A link back to the top leads nowhere new.
  ASSERT_EQ(::symlinkat(data.c_str(), chain.back(), "top_link"), 0);
  std::string bottom, side;
  for (int i = 0; i < kDepth; ++i) bottom += name + "/";
  for (int i = 0; i < kBranch; ++i) side += name + "/";
  for (int i = 0; i < kSideDepth; ++i) side += "side/";
  ASSERT_GT((data / bottom).string().size(), std::size_t{PATH_MAX});

  EXPECT_EQ(ok("list_files_by_extension", {{"rootPath", data.string()}, {"extension", "csv"}}),
            json({bottom + "deep.csv", bottom + "deep_link/y.csv", side + "side.csv", "top.csv"}));

  ::unlinkat(side_chain.back(), "side.csv", 0);
  take_down(chain[kBranch - 1], "side", side_chain);
  for (const char* entry : {"deep.csv", "deep_link", "top_link"})
    ::unlinkat(chain.back(), entry, 0);
  take_down(top, name, chain);
  ::close(top);
}

TEST_F(FileStoreTest, ListingFailsWhenAFolderCannotBeRead) {
  put(root_ / "data" / "locked" / "a.csv", "1");
  put(root_ / "data" / "b.csv", "1");
  stdfs::permissions(root_ / "data" / "locked", stdfs::perms::none);
  // The superuser reads every folder whatever its mode, so there the listing runs in a child
  // that has become an ordinary user; the folders above the locked one must let that user in.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0) {
          for (const auto& open : {root_, root_ / "data"}) {
            stdfs::permissions(open, stdfs::perms::owner_all | stdfs::perms::others_read |
                                         stdfs::perms::others_exec);
          }
          constexpr ::uid_t kNobody = 65534;
          if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) std::_Exit(2);
        }
        const std::string kind =
            failure("list_files_by_extension",
                    {{"rootPath", (root_ / "data").string()}, {"extension", "csv"}});
        std::_Exit(kind == "Busy" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  stdfs::permissions(root_ / "data" / "locked", stdfs::perms::owner_all);
}

TEST_F(FileStoreTest, ProgramFoldersLieBelowTheProgramFolder) {
  EXPECT_EQ(ok("get_executable_dir"), app_.string());
  EXPECT_EQ(ok("get_default_app_dir"), app_.string());
  EXPECT_EQ(ok("ensure_default_log_dir"), (app_ / "logs").string());
  EXPECT_TRUE(stdfs::is_directory(app_ / "logs"));
  EXPECT_EQ(ok("ensure_device_basic_dir", {{"serial", " \tSN-1\xE3\x80\x80"}}),
            (app_ / "basic" / "SN-1").string());
  EXPECT_TRUE(stdfs::is_directory(app_ / "basic" / "SN-1"));
}

TEST_F(FileStoreTest, ProgramFolderIsTheExecutablesFolderByDefault) {
  ::unsetenv(fs_bridge::kAppDirVariable);
  EXPECT_EQ(ok("get_executable_dir"), stdfs::read_symlink("/proc/self/exe").parent_path().string());
}

TEST_F(FileStoreTest, DeviceFolderRefusesSerialsThatLeadElsewhere) {
  for (const char* serial : {"", "   ", "../outside", "a/b", "a\\b", "..", " . ", "/abs"}) {
    EXPECT_EQ(failure("ensure_device_basic_dir", {{"serial", serial}}), "InvalidParameter")
        << serial;
  }
  EXPECT_EQ(names_in(root_), std::vector<std::string>{"app"});
  EXPECT_FALSE(stdfs::exists(app_ / "basic" / "a"));
}

TEST_F(FileStoreTest, SettingsFileIsReadWrittenAndDeletedWhole) {
  EXPECT_TRUE(ok("read_settings_file").is_null());
  EXPECT_EQ(ok("delete_settings_file"), false);

  const std::string content = "{\r\n  \"global\": {\"projectPath\": \"D:\\\\p\", \"名\": 1}\r\n}";
  const stdfs::path settings = app_ / "config" / "settings.json";
  EXPECT_EQ(ok("write_settings_file", {{"content", content}}), settings.string());
  EXPECT_EQ(slurp(settings), content);
  EXPECT_EQ(ok("read_settings_file"), content);

  EXPECT_EQ(ok("delete_settings_file"), true);
  EXPECT_FALSE(stdfs::exists(settings));
  EXPECT_EQ(ok("delete_settings_file"), false);
  EXPECT_TRUE(ok("read_settings_file").is_null());

  put(settings, "\xFF");
  EXPECT_EQ(failure("read_settings_file"), "TransportError");
}

// The store never deletes a folder: a folder where the settings file belongs, or a link to one,
// is refused with the folder named, and stays.
TEST_F(FileStoreTest, DeletingTheSettingsFileNeverDeletesAFolder) {
  const stdfs::path settings = app_ / "config" / "settings.json";
  const stdfs::path elsewhere = root_ / "elsewhere";
  for (const bool linked : {false, true}) {
    stdfs::create_directories(settings.parent_path());
    stdfs::create_directories(elsewhere);
    if (linked) {
      stdfs::create_directory_symlink(elsewhere, settings);
    } else {
      stdfs::create_directory(settings);
    }
    const auto [kind, cause] = failure_with_cause("delete_settings_file", json::object());
    EXPECT_EQ(kind, "Busy") << linked;
    EXPECT_NE(cause.find("这是一个文件夹"), std::string::npos) << cause;
    EXPECT_NE(cause.find(settings.string()), std::string::npos) << cause;
    EXPECT_TRUE(stdfs::is_directory(settings)) << linked;
    EXPECT_TRUE(stdfs::is_directory(elsewhere)) << linked;
    stdfs::remove(settings);
  }
}

// Feeds a FIFO once something opens it for reading, so a store that wrongly reads it ends with
// a success rather than blocking the test; gives up when told to.
class FifoFeeder {
 public:
  explicit FifoFeeder(const stdfs::path& fifo)
      : thread_([this, fifo] {
          while (!stop_) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
              (void)!::write(fd, "{}", 2);
              ::close(fd);
              return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~FifoFeeder() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Only regular files are read, appended to or listed: opening a FIFO blocks the window's event
// loop until a writer comes, and a device such as /dev/zero never ends.
TEST_F(FileStoreTest, NonRegularFilesAreRefusedAndNotListed) {
  const stdfs::path fifo = root_ / "data" / "fifo.json";
  put(root_ / "data" / "a.json", "{}");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    FifoFeeder feeder(fifo);
    ASSERT_EQ(failure("read_calibration_file", {{"path", fifo.string()}}), "InvalidParameter");
  }
  EXPECT_EQ(failure("read_calibration_file", {{"path", "/dev/zero"}}), "InvalidParameter");
  EXPECT_EQ(ok("list_files_by_extension",
               {{"rootPath", (root_ / "data").string()}, {"extension", "json"}}),
            json({"a.json"}));

  const stdfs::path project = root_ / "project";
  stdfs::create_directories(project / "logs");
  const stdfs::path log = project / "logs" / "kestrune_app.log";
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  // A reader keeps a store that wrongly opens the FIFO from blocking.
  const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(failure("append_log_entry", {{"projectPath", project.string()}, {"entryJson", "{}"}}),
            "InvalidParameter");
  ::close(reader);
}

TEST_F(FileStoreTest, ReadsStopAtTheSizeLimit) {
  const stdfs::path huge = root_ / "huge.csv";
  put(huge, "");
  stdfs::resize_file(huge, fs_bridge::kMaxReadBytes + 1);  // sparse: costs no disk
  EXPECT_EQ(failure("read_calibration_file", {{"path", huge.string()}}), "TransportError");
  stdfs::resize_file(huge, 4);
  EXPECT_EQ(ok("read_calibration_file", {{"path", huge.string()}}), std::string(4, '\0'));
}

// Paths from a settings file written on Windows: taken as they are they would land below the
// working directory (or the root) instead of failing.
TEST_F(FileStoreTest, WindowsDriveAndNetworkPathsAreRefused) {
  const stdfs::path saved = stdfs::current_path();
  stdfs::current_path(root_);
  for (const char* path :
       {"D:\\Lab\\x.json", "d:/Lab/x.json", "D:", "D:x.json", "\\\\lab-pc\\share\\x.json"}) {
    EXPECT_EQ(failure("write_calibration_file", {{"path", path}, {"content", "x"}}),
              "InvalidParameter")
        << path;
    EXPECT_EQ(failure("read_calibration_file", {{"path", path}}), "InvalidParameter") << path;
    EXPECT_EQ(failure("create_project_scaffold", {{"rootPath", path}}), "InvalidParameter");
    EXPECT_EQ(ok("file_exists", {{"path", path}}), false) << path;
  }
  stdfs::current_path(saved);
  EXPECT_EQ(names_in(root_), std::vector<std::string>{"app"});
  const auto refused = fs_bridge::page_path("D:\\Lab\\x.json");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("D:\\Lab\\x.json"), std::string::npos)
      << refused.error().text;
}

// A crash during a write leaves the write's temporary file; the next write to that target
// removes the ones a minute old or more, and nothing else.
TEST_F(FileStoreTest, AWriteRemovesStaleTemporaryFilesOfItsTarget) {
  const stdfs::path folder = root_ / "data";
  const auto long_ago = stdfs::file_time_type::clock::now() - std::chrono::minutes(5);
  const std::vector<std::string> stale = {".x.json.4242-0.tmp", ".x.json.4242-17.tmp"};
  const std::vector<std::string> kept = {
      ".x.json.4243-0.tmp",      // a write under way in another process (fresh)
      ".x.json.tmp",             // not a name the store makes
      ".x.json.bak.4242-0.tmp",  // another target's
      "x.json.4242-0.tmp",       // not hidden
  };
  for (const auto& name : stale) put(folder / name, "half");
  for (const auto& name : kept) put(folder / name, "half");
  for (const auto& name : stale) stdfs::last_write_time(folder / name, long_ago);
  for (const auto& name : kept) {
    if (name != ".x.json.4243-0.tmp") stdfs::last_write_time(folder / name, long_ago);
  }

  EXPECT_EQ(
      ok("write_calibration_file", {{"path", (folder / "x.json").string()}, {"content", "1"}}),
      true);
  std::vector<std::string> expected = kept;
  expected.push_back("x.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(folder), expected);
}

// Makes a special file of one kind at `path`; false when this system does not let the test
// make it (a device node needs root).
bool make_special(const std::string& kind, const stdfs::path& path) {
  if (kind == "fifo") return ::mkfifo(path.c_str(), 0600) == 0;
  if (kind == "device") {
    struct stat null_device {};
    return ::stat("/dev/null", &null_device) == 0 &&
           ::mknod(path.c_str(), S_IFCHR | 0666, null_device.st_rdev) == 0;
  }
  if (kind == "socket") {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
  }
  if (kind == "link to fifo") {
    const stdfs::path fifo = path.parent_path() / ("real-" + path.filename().string());
    return ::mkfifo(fifo.c_str(), 0600) == 0 && ::symlink(fifo.c_str(), path.c_str()) == 0;
  }
  return false;
}

// A save must never turn a FIFO or a device node (the program runs as root in CI) into a text
// file: every way the store puts a file in place refuses such a target and leaves it alone.
TEST_F(FileStoreTest, WritesRefuseATargetThatIsNotARegularFile) {
  const stdfs::path folder = root_ / "basic" / "S1" / "calibration";
  const stdfs::path settings = app_ / "config" / "settings.json";
  stdfs::create_directories(folder);
  stdfs::create_directories(settings.parent_path());
  put(folder / "new.pending", "new");

  struct Write {
    const char* command;
    std::function<json(const stdfs::path&)> args;
    stdfs::path target;  // empty: a fresh target per kind in `folder`
  };
  const std::vector<Write> writes = {
      {"write_calibration_file",
       [](const stdfs::path& target) {
         return json{{"path", target}, {"content", "1"}};
       },
       {}},
      {"rename_calibration_file",
       [&](const stdfs::path& target) {
         return json{{"path", folder / "new.pending"}, {"targetPath", target}};
       },
       {}},
      {"write_settings_file",
       [](const stdfs::path&) {
         return json{{"content", "{}"}};
       },
       settings},
  };
  for (const std::string kind : {"fifo", "device", "socket", "link to fifo"}) {
    for (const auto& write : writes) {
      const stdfs::path target =
          write.target.empty() ? folder / (kind + "-" + write.command) : write.target;
      std::error_code ignored;
      stdfs::remove(target, ignored);
      if (!make_special(kind, target)) {
        ASSERT_EQ(kind, "device") << "cannot make a " << kind;
        continue;  // mknod needs root
      }
      struct stat before {};
      ASSERT_EQ(::lstat(target.c_str(), &before), 0);

      const auto [error, cause] = failure_with_cause(write.command, write.args(target));
      EXPECT_EQ(error, "InvalidParameter") << kind << " " << write.command;
      EXPECT_NE(cause.find(target.string()), std::string::npos) << cause;

      struct stat after {};
      ASSERT_EQ(::lstat(target.c_str(), &after), 0) << kind << " " << write.command;
      EXPECT_EQ(after.st_mode, before.st_mode) << kind << " " << write.command;
      EXPECT_EQ(after.st_rdev, before.st_rdev) << kind << " " << write.command;
      EXPECT_EQ(after.st_ino, before.st_ino) << kind << " " << write.command;
    }
  }
  // Nothing was written beside them, and the scratch file still waits for its name.
  for (const auto& in : {folder, settings.parent_path()}) {
    for (const auto& name : names_in(in)) EXPECT_FALSE(name.ends_with(".tmp")) << name;
  }
  EXPECT_EQ(slurp(folder / "new.pending"), "new");
}

// A writable folder lets a file be renamed over; the file's own permission must still hold.
// The superuser may write any file, so there the writes run in a child that has become an
// ordinary user, in a folder that user may write.
TEST_F(FileStoreTest, WritesLeaveAFileTheirUserMayNotWrite) {
  const stdfs::path folder = root_ / "shared";
  stdfs::create_directories(folder);
  const bool as_root = ::geteuid() == 0;
  constexpr ::uid_t kNobody = 65534;
  const struct {
    const char* name;
    stdfs::perms mode;
    bool own;  // the writing user's file; else the superuser's, which only root can set up
    bool writable;
  } files[] = {
      {"read-only.csv",
       stdfs::perms::owner_read | stdfs::perms::group_read | stdfs::perms::others_read, true,
       false},
      {"others.csv",
       stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::others_read, false,
       false},
      {"open.csv", stdfs::perms::owner_read | stdfs::perms::owner_write, true, true},
  };
  for (const auto& file : files) {
    const stdfs::path target = folder / file.name;
    put(target, "old");
    put(folder / (std::string(file.name) + ".pending"), "new");
    stdfs::permissions(target, file.mode);
    if (as_root && file.own) {
      ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
    }
  }
  if (as_root) {
    stdfs::permissions(
        root_, stdfs::perms::owner_all | stdfs::perms::others_read | stdfs::perms::others_exec);
    stdfs::permissions(folder, stdfs::perms::all);
  }
  // Each write, as the user it runs as: refused and the file left as it was, or done.
  const auto writes_as_expected = [&] {
    bool right = true;
    for (const auto& file : files) {
      if (!as_root && !file.own) continue;
      const stdfs::path target = folder / file.name;
      const std::pair<const char*, json> writes[] = {
          {"write_calibration_file", {{"path", target}, {"content", "new"}}},
          {"rename_calibration_file",
           {{"path", folder / (std::string(file.name) + ".pending")}, {"targetPath", target}}},
      };
      for (const auto& [command, args] : writes) {
        json envelope = call(command, args);
        const std::string cause = envelope["meta"]["vendor_error_message"].is_string()
                                      ? envelope["meta"]["vendor_error_message"].get<std::string>()
                                      : "";
        const bool as_expected = file.writable
                                     ? envelope["success"] == true && slurp(target) == "new"
                                     : envelope["error"] == "Busy" && slurp(target) == "old" &&
                                           cause.find(target.string()) != std::string::npos;
        if (!as_expected) {
          std::fprintf(stderr, "%s %s: %s\n", command, file.name, envelope.dump().c_str());
        }
        right = right && as_expected;
      }
    }
    return right;
  };
  EXPECT_EXIT(
      {
        if (as_root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) std::_Exit(2);
        std::_Exit(writes_as_expected() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A save writes a new file beside its target, so a folder its user may not write keeps even a
// writable file from being saved: the failure says so, and the file stays as it was. As above,
// the superuser runs the writes as an ordinary user.
TEST_F(FileStoreTest, AWritableFileInAFolderItsUserMayNotWriteIsKeptAndTheFailureSaysWhy) {
  const stdfs::path folder = root_ / "locked";
  const stdfs::path settings = app_ / "config" / "settings.json";
  const std::pair<stdfs::path, json> saves[] = {
      {folder / "a.csv", json{{"path", (folder / "a.csv").string()}, {"content", "new"}}},
      {settings, json{{"content", "new"}}},
  };
  const bool as_root = ::geteuid() == 0;
  constexpr ::uid_t kNobody = 65534;
  for (const auto& [target, args] : saves) {
    put(target, "old");
    if (as_root) {
      ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
    }
    stdfs::permissions(target.parent_path(), stdfs::perms::owner_read | stdfs::perms::owner_exec |
                                                 stdfs::perms::others_read |
                                                 stdfs::perms::others_exec);
  }
  for (const auto& open : {root_, app_}) {
    stdfs::permissions(open, stdfs::perms::others_read | stdfs::perms::others_exec,
                       stdfs::perm_options::add);
  }
  EXPECT_EXIT(
      {
        if (as_root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) std::_Exit(2);
        bool right = true;
        for (const auto& [target, args] : saves) {
          const char* command =
              args.contains("path") ? "write_calibration_file" : "write_settings_file";
          json envelope = call(command, args);
          const std::string cause = envelope["meta"]["vendor_error_message"].dump();
          const bool as_expected =
              envelope["error"] == "Busy" && slurp(target) == "old" &&
              names_in(target.parent_path()) ==
                  std::vector<std::string>{target.filename().string()} &&
              cause.find(target.string()) != std::string::npos &&
              cause.find(target.parent_path().string() + " ") != std::string::npos &&
              cause.find("没有访问权限") != std::string::npos;
          if (!as_expected) std::fprintf(stderr, "%s: %s\n", command, envelope.dump().c_str());
          right = right && as_expected;
        }
        std::_Exit(right ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  for (const auto& [target, args] : saves) {
    stdfs::permissions(target.parent_path(), stdfs::perms::owner_all);
  }
}

// Removing a file needs only the folder's permission; the settings file's own must hold too.
TEST_F(FileStoreTest, DeletingLeavesASettingsFileItsUserMayNotWrite) {
  const stdfs::path settings = app_ / "config" / "settings.json";
  const bool as_root = ::geteuid() == 0;
  constexpr ::uid_t kNobody = 65534;
  const struct {
    stdfs::perms mode;
    bool own;  // as in the writes' test above
    bool deleted;
  } cases[] = {
      {stdfs::perms::owner_read | stdfs::perms::group_read | stdfs::perms::others_read, true,
       false},
      {stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::others_read, false,
       false},
      {stdfs::perms::owner_read | stdfs::perms::owner_write, true, true},
  };
  if (as_root) {
    for (const auto& open : {root_, app_}) {
      stdfs::permissions(
          open, stdfs::perms::owner_all | stdfs::perms::others_read | stdfs::perms::others_exec);
    }
  }
  for (const auto& c : cases) {
    if (!as_root && !c.own) continue;
    put(settings, "{}");
    stdfs::permissions(settings, c.mode);
    if (as_root) {
      stdfs::permissions(settings.parent_path(), stdfs::perms::all);
      if (c.own) {
        ASSERT_EQ(::chown(settings.c_str(), kNobody, kNobody), 0);
      }
    }
    EXPECT_EXIT(
        {
          if (as_root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) std::_Exit(2);
          json envelope = call("delete_settings_file");
          const bool as_expected = c.deleted
                                       ? envelope["data"] == true && !stdfs::exists(settings)
                                       : envelope["error"] == "Busy" && slurp(settings) == "{}" &&
                                             envelope["meta"]["vendor_error_message"].dump().find(
                                                 settings.string()) != std::string::npos;
          if (!as_expected) std::fprintf(stderr, "%s\n", envelope.dump().c_str());
          std::_Exit(as_expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "mode " << static_cast<int>(c.mode) << (c.own ? "" : ", another user's");
    std::error_code ignored;
    stdfs::remove(settings, ignored);
  }
}

// What the store writes it must be able to read back, and content beyond that is refused before
// anything is made. The oversized content is reserved address space the write never touches.
TEST_F(FileStoreTest, WritesStopAtTheSizeLimit) {
  const std::size_t size = fs_bridge::kMaxWriteBytes + 1;
  void* reserved =
      ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(reserved, MAP_FAILED);
  const std::string_view content(static_cast<const char*>(reserved), size);
  const stdfs::path target = root_ / "data" / "big.csv";
  put(target, "old");

  const auto replaced = fs_bridge::replace_file(target, content);
  const auto appended = fs_bridge::append_to_file(target, content);
  ::munmap(reserved, size);
  for (const auto* result : {&replaced, &appended}) {
    ASSERT_FALSE(*result);
    EXPECT_EQ(fs_bridge::bridge_error_kind_from_io(result->error()),
              models::BridgeErrorKind::InvalidParameter);
    const std::string cause = fs_bridge::cause_text(result->error());
    EXPECT_NE(cause.find("256 MiB"), std::string::npos) << cause;
    EXPECT_NE(cause.find(target.string()), std::string::npos) << cause;
  }
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"big.csv"});
}

// A crash leaves temporary files whose target may never be written again. At start-up the
// store's own stale ones go from the folders the program writes into, and nothing else does:
// not a fresh one (a write under way in another process), not a look-alike name, not a link or
// a folder named like one, and nothing reached through a link.
TEST_F(FileStoreTest, StartUpRemovesStaleTemporariesInTheProgramsFolders) {
  const stdfs::path project = root_ / "projects" / "p1";
  const stdfs::path outside = root_ / "outside";
  put(app_ / "config" / "settings.json",
      json{{"global", {{"projectPath", project.string()}}}}.dump());
  const auto long_ago = stdfs::file_time_type::clock::now() - std::chrono::minutes(5);
  const auto stale = [&](const stdfs::path& path) {
    put(path, "half");
    stdfs::last_write_time(path, long_ago);
  };

  const std::vector<stdfs::path> swept = {
      app_ / "config" / ".settings.json.4242-0.tmp",
      app_ / "basic" / "S1" / "calibration" / ".radiometric_cal.json.7-12.tmp",
      project / ".registry.json.1-0.tmp",
      project / "data" / "csv" / ".a.b.csv.99-3.tmp",
  };
  for (const auto& path : swept) stale(path);

  const stdfs::path config = app_ / "config";
  const std::vector<std::string> kept_in_config = {
      ".settings.json.tmp",                     // not a name the store makes
      ".settings.json.12a-0.tmp",               // nor this
      "settings.json.4242-0.tmp",               // not hidden
      ".settings.json.4242-0.tmp~",             // an editor's copy
      "." + std::string(65, 'n') + ".1-0.tmp",  // a longer target name than the store keeps
  };
  for (const auto& name : kept_in_config) stale(config / name);
  put(config / ".settings.json.4243-0.tmp", "fresh");
  stale(outside / ".x.json.1-0.tmp");
  ASSERT_EQ(
      ::symlink((outside / ".x.json.1-0.tmp").c_str(), (config / ".link.json.1-0.tmp").c_str()), 0);
  const timespec link_times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 300, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (config / ".link.json.1-0.tmp").c_str(), link_times,
                        AT_SYMLINK_NOFOLLOW),
            0);
  stdfs::create_directories(config / ".folder.json.1-0.tmp");
  stdfs::last_write_time(config / ".folder.json.1-0.tmp", long_ago);
  stdfs::create_directories(project);
  ASSERT_EQ(::symlink(outside.c_str(), (project / "linked").c_str()), 0);
  stale(root_ / "projects" / ".p2.json.1-0.tmp");  // beside the project, not in it

  fs_bridge::remove_stale_temporaries_at_start();

  for (const auto& path : swept) EXPECT_FALSE(stdfs::exists(path)) << path;
  std::vector<std::string> expected = kept_in_config;
  expected.insert(expected.end(), {".folder.json.1-0.tmp", ".link.json.1-0.tmp",
                                   ".settings.json.4243-0.tmp", "settings.json"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(config), expected);
  EXPECT_EQ(slurp(outside / ".x.json.1-0.tmp"), "half");
  EXPECT_TRUE(stdfs::exists(root_ / "projects" / ".p2.json.1-0.tmp"));

  // A project opened later is swept when the page makes sure of its folders.
  const stdfs::path other = root_ / "projects" / "p2";
  stale(other / "data" / ".m.json.5-5.tmp");
  EXPECT_EQ(ok("create_project_scaffold", {{"rootPath", other.string()}}), true);
  EXPECT_EQ(names_in(other / "data"), std::vector<std::string>{});
}

}  // namespace
}  // namespace halvora::testing
