// Reading arguments: the same values as the JSON library's own reader, without copying strings.
#include <gtest/gtest.h>
#include <asio/thread_pool.hpp>

#include "lib/args_text.hpp"
#include "lib/dispatcher.hpp"

namespace halvora::lib {
namespace {

using nlohmann::json;

TEST(ArgsText, ReadsWhatTheLibraryReads) {
  const char* texts[] = {
      R"({"path": "/a/b.json", "content": "x\n\u00e9\ud83d\ude00"})",
      R"({"a": [1, -2, 3.5, 1e3, true, false, null, "s", [], {}], "b": {"c": [[{"d": []}]]}})",
      R"([{"k": 1}, [2, [3]], {"k": {"k": [4]}}])",
      R"({"k": 1, "k": 2, "j": [1], "j": {"x": "last"}})",  // the last of a repeated key
      R"("only a string")",
      "18446744073709551615",
      "-9223372036854775808",
      "0.1",
      "null",
      // not JSON
      "",
      "{",
      R"({"a": 1,})",
      R"({"a": NaN})",
      R"({"a": 1e400})",
      R"({"a": "\ud800"})",
      "{\"a\": \"\xff\"}",
      R"({"a": 1} trailing)",
      "[1, 2",
      R"({"a" 1})",
  };
  for (const char* text : texts) {
    const json expected = json::parse(text, nullptr, false);
    const json read = parse_args_text(text);
    EXPECT_EQ(read.is_discarded(), expected.is_discarded()) << text;
    if (!expected.is_discarded()) {
      EXPECT_EQ(read, expected) << text;
    }
  }
}

// Each repeat is found where it is, whatever encloses its object; the value keeps the last.
TEST(ArgsText, NotesWhereAnObjectRepeatsAKey) {
  models::RepeatedKeys repeated;
  const json read = parse_args_text(
      R"({"k": 1, "k": 2, "a": [[0, {"x": 1, "y": [], "x": {}}]], "o": {"p": {"q": 1, "q": 2}},
          "o2": {"k": 3}})",
      &repeated);
  EXPECT_EQ(read["a"][0][1]["x"], json::object());
  EXPECT_EQ(repeated, (models::RepeatedKeys{{"k"}, {"a", "0", "1", "x"}, {"o", "p", "q"}}));
  EXPECT_EQ(models::repeated_below(repeated, "a"), (models::RepeatedKeys{{"0", "1", "x"}}));

  EXPECT_TRUE(parse_args_text(R"({"k": 1, "k": 2, )", &repeated).is_discarded());
  EXPECT_TRUE(repeated.empty());
}

// A file's content reaches the write where it lies in the call's arguments, not as a copy.
TEST(ArgsText, TextArgumentsAreNotCopiedOnTheirWayToTheBody) {
  asio::thread_pool pool{1};
  Dispatcher dispatcher{pool};
  const std::string* seen = nullptr;
  dispatcher.register_body("write_calibration_file",
                           [&](const CommandArgs& args, const CallContext&) {
                             seen = &args.text("content");
                             return CommandAnswer::resolve("true");
                           });
  CommandCall call{.name = "write_calibration_file",
                   .args = parse_args_text(R"({"path": "/x", "content": "bytes"})"),
                   .responder = Responder([](bool, std::string) {})};
  ASSERT_TRUE(dispatcher.run_now(call).resolved);
  EXPECT_EQ(seen, &call.args["content"].get_ref<const std::string&>());
}

}  // namespace
}  // namespace halvora::lib
