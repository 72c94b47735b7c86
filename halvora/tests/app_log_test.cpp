// The application log: where entries go, how they are stored, and how they come back paged
// and filtered.
#include <sys/resource.h>

#include <cstdint>
#include <limits>

#include "fs_fixture.hpp"
#include "platform/file_size_limit.hpp"

namespace halvora::testing {
namespace {

class AppLogTest : public FileStoreTest {
 protected:
  void append(const std::string& project, const std::string& entry) {
    EXPECT_EQ(ok("append_log_entry", {{"projectPath", project}, {"entryJson", entry}}), true);
  }
  json read(const std::string& project, std::uint64_t offset, std::uint64_t limit,
            json filters = json::object()) {
    json args = {{"projectPath", project}, {"offset", offset}, {"limit", limit}};
    args.update(filters);
    return ok("read_logs", args);
  }
};

TEST_F(AppLogTest, EntriesGoBelowTheProgramFolderWhenNoProjectIsSet) {
  append(" \t", "{\"message\":\"a\"} \r\n\t\n");
  append("", "  {\"message\":\"b\"}");
  EXPECT_EQ(slurp(app_ / "logs" / "kestrune_app.log"),
            "{\"message\":\"a\"}\n  {\"message\":\"b\"}\n");
  EXPECT_EQ(read("", 0, 10), json({"  {\"message\":\"b\"}", "{\"message\":\"a\"}"}));
}

TEST_F(AppLogTest, PagesRunNewestFirst) {
  const std::string project = root_.string() + "\\proj";
  for (const char* entry : {"A", "B", "C"}) append(project, entry);
  EXPECT_TRUE(stdfs::exists(root_ / "proj" / "logs" / "kestrune_app.log"));

  constexpr auto kAll = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::uint64_t offset, limit;
    json lines;
  } cases[] = {
      {0, 2, {"C", "B"}},    {2, 2, {"A"}},         {5, 2, json::array()},
      {0, 0, json::array()}, {1, kAll, {"B", "A"}}, {kAll, kAll, json::array()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(project, c.offset, c.limit), c.lines) << c.offset << "+" << c.limit;
  }
}

TEST_F(AppLogTest, FiltersMatchLevelAndCategoryExactlyAndKeywordsAnywhere) {
  const std::string project = (root_ / "proj").string();
  const std::string failed =
      R"({"level":"error","category":"project","message":"新建项目失败","data":{"error":"ÄRGER"}})";
  const std::string started = R"({"level":"info","category":"system","message":"ok"})";
  const std::string not_json = "not json, ERROR here";
  const std::string mixed = R"({"level":"Error","category":"Acquisition","message":"x"})";
  for (const auto& line : {failed, started, not_json, mixed}) append(project, line);

  const struct {
    json filters;
    json lines;
  } cases[] = {
      {{{"level", "ERROR"}}, {mixed, failed}},
      {{{"level", "err"}}, json::array()},
      {{{"level", nullptr}, {"category", "acquisition"}}, {mixed}},
      {{{"level", "error"}, {"category", "PROJECT"}}, {failed}},
      {{{"keyword", "error"}}, {mixed, not_json, failed}},
      {{{"keyword", "ärger"}}, {failed}},  // Unicode case, inside the details
      {{{"keyword", "error"}, {"level", "error"}}, {mixed, failed}},
      {{{"keyword", ""}, {"category", nullptr}}, {mixed, not_json, started, failed}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(project, 0, 50, c.filters), c.lines) << c.filters.dump();
  }
}

TEST_F(AppLogTest, ReadingSkipsBlankLinesDropsCarriageReturnsAndSurvivesBadBytes) {
  const std::string project = (root_ / "proj").string();
  EXPECT_EQ(read(project, 0, 50), json::array());
  EXPECT_TRUE(stdfs::is_directory(root_ / "proj" / "logs"));

  put(root_ / "proj" / "logs" / "kestrune_app.log", "A\r\n\n \t \r\n\xFF B\nC");
  EXPECT_EQ(read(project, 0, 50), json({"C", "\xEF\xBF\xBD B", "A"}));
}

// A full disk stands in as the file-size limit: the system takes part of the entry, then refuses
// the rest.
TEST_F(AppLogTest, AnAppendCutShortLeavesTheLogAsItWasAndLaterEntriesStayWhole) {
  const std::string project = (root_ / "proj").string();
  const stdfs::path log = root_ / "proj" / "logs" / "kestrune_app.log";
  const std::string first = R"({"level":"info","category":"system","message":"first"})";
  append(project, first);
  const std::string before = slurp(log);

  platform::fail_writes_beyond_file_size_limit();  // as the program does at start-up
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = before.size() + 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string big = R"({"level":"error","message":")" + std::string(20000, 'x') + R"("})";
  const auto [kind, cause] =
      failure_with_cause("append_log_entry", {{"projectPath", project}, {"entryJson", big}});
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_EQ(kind, "TransportError");
  EXPECT_NE(cause.find(log.string()), std::string::npos) << cause;
  EXPECT_EQ(slurp(log), before);

  const std::string third = R"({"level":"error","message":"third"})";
  append(project, third);
  EXPECT_EQ(read(project, 0, 50, {{"level", "error"}}), json({third}));

  // A line someone left without its line feed does not swallow the next entry either.
  put(log, before + R"({"message":"by hand"})");
  append(project, third);
  EXPECT_EQ(read(project, 0, 50, {{"level", "error"}}), json({third}));
  EXPECT_EQ(read(project, 0, 50).size(), 3u);
}

}  // namespace
}  // namespace halvora::testing
