#pragma once
// A temporary folder tree with the program folder pointed into it, and the file commands
// driven through the dispatcher as the page calls them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "bridge/fs_bridge/app_paths.hpp"
#include "lib/dispatcher.hpp"
#include "lib/register_commands.hpp"

namespace halvora::testing {

namespace stdfs = std::filesystem;
using nlohmann::json;

inline std::string slurp(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void put(const stdfs::path& path, const std::string& bytes) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class FileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (stdfs::temp_directory_path() / "halvora-fs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    app_ = root_ / "app";
    stdfs::create_directories(app_);
    ::setenv(fs_bridge::kAppDirVariable, app_.c_str(), 1);
    lib::register_all_commands(dispatcher_);
  }

  void TearDown() override {
    ::unsetenv(fs_bridge::kAppDirVariable);
    std::error_code ignored;
    stdfs::permissions(root_, stdfs::perms::owner_all, stdfs::perm_options::add, ignored);
    stdfs::remove_all(root_, ignored);
  }

  // The envelope the page receives; a rejected call fails the test.
  json call(const std::string& name, json args = json::object()) {
    lib::CommandCall command{.name = name,
                             .args = std::move(args),
                             .responder = lib::Responder([](bool, std::string) {})};
    const lib::CommandAnswer answer = dispatcher_.run_now(command);
    EXPECT_TRUE(answer.resolved) << name << " rejected: " << answer.text;
    if (!answer.resolved) return json();
    const json envelope = json::parse(answer.text);
    EXPECT_EQ(envelope["vendor"], "Tolvex") << name;
    EXPECT_EQ(envelope["supported"], true) << name;
    // A failure says why in its metadata's message; a success carries none.
    if (envelope["success"] == true) {
      EXPECT_TRUE(envelope["meta"].is_null()) << name;
    } else {
      EXPECT_TRUE(envelope["meta"]["vendor_error_message"].is_string()) << envelope.dump();
    }
    return envelope;
  }

  // The data of a successful answer.
  json ok(const std::string& name, json args = json::object()) {
    const json envelope = call(name, std::move(args));
    EXPECT_EQ(envelope["success"], true) << name << ": " << envelope.dump();
    EXPECT_TRUE(envelope["error"].is_null()) << name;
    return envelope["data"];
  }

  // The error kind of a failed answer.
  std::string failure(const std::string& name, json args = json::object()) {
    const json envelope = call(name, std::move(args));
    EXPECT_EQ(envelope["success"], false) << name << ": " << envelope.dump();
    EXPECT_TRUE(envelope["data"].is_null()) << name;
    return envelope["error"].is_string() ? envelope["error"].get<std::string>() : "";
  }

  // The error kind and the cause a failed answer gives the operator.
  std::pair<std::string, std::string> failure_with_cause(const std::string& name, json args) {
    const json envelope = call(name, std::move(args));
    EXPECT_EQ(envelope["success"], false) << name << ": " << envelope.dump();
    const json& message = envelope["meta"]["vendor_error_message"];
    return {envelope["error"].is_string() ? envelope["error"].get<std::string>() : "",
            message.is_string() ? message.get<std::string>() : ""};
  }

  // The cause a failed answer gives beside its kind.
  std::string failure_cause(const std::string& name, json args = json::object()) {
    return failure_with_cause(name, std::move(args)).second;
  }

  stdfs::path root_;
  stdfs::path app_;
  asio::thread_pool pool_{1};
  lib::Dispatcher dispatcher_{pool_};
};

}  // namespace halvora::testing
