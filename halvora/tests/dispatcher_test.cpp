// The dispatcher frame: name selection, argument decoding and its rejection texts, the two
// ways of running, and the one-answer rule.
#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "bridge/models/json_reasons.hpp"
#include "lib/dispatcher.hpp"
#include "lib/register_commands.hpp"

using namespace halvora;
using lib::CommandAnswer;
using nlohmann::json;

namespace {

// Bodies that answer what they decoded, so a test sees exactly what reached the body.
lib::CommandAnswer echo_logs(const lib::CommandArgs& a, const lib::CallContext&) {
  json out = {{"projectPath", a.text("projectPath")}, {"limit", a.count("limit")},
              {"offset", a.count("offset")}};
  out["level"] = a.optional_text("level") ? json(*a.optional_text("level")) : json(nullptr);
  return CommandAnswer::resolve(out.dump());
}

// Workers that stay awake this long after a task, where a test wants calls to meet them.
constexpr std::chrono::microseconds kLingering{50};

struct Fixture {
  asio::thread_pool pool{2};
  lib::Dispatcher dispatcher;
  explicit Fixture(std::chrono::microseconds linger = lib::Dispatcher::kWorkerLinger)
      : dispatcher(pool, linger) {
    dispatcher.register_body("read_logs", echo_logs);
    auto dir = [](const lib::CommandArgs&, const lib::CallContext&) {
      return CommandAnswer::resolve("\"/opt/halvora\"");
    };
    dispatcher.register_body("get_executable_dir", dir);
    dispatcher.register_body("get_default_app_dir", dir);
    dispatcher.register_body("set_active_integration_time",
                             [](const lib::CommandArgs& a, const lib::CallContext&) {
                               return CommandAnswer::resolve(std::to_string(a.u32("us")));
                             });
    dispatcher.register_body("call_active_extension",
                             [](const lib::CommandArgs& a, const lib::CallContext&) {
                               return CommandAnswer::resolve(a.json("payload").dump());
                             });
    dispatcher.register_body("open_device_for_vendor",
                             [](const lib::CommandArgs& a, const lib::CallContext&) {
                               return CommandAnswer::resolve(
                                   json(std::string(models::to_string(a.vendor()))).dump());
                             });
    dispatcher.register_body(
        "source_meter_connect",
        [](const lib::CommandArgs& a, const lib::CallContext&) {
          return CommandAnswer::resolve(json(a.record<std::string>("request")).dump());
        },
        [](const json& v, const models::RepeatedKeys&) {
          if (!v.is_string()) {
            return models::Decoded<std::any>::fail(
                models::invalid_type(models::value_wording(v), "struct X"));
          }
          return models::Decoded<std::any>::ok(v.get<std::string>());
        });
  }
  CommandAnswer call(const std::string& name, const char* args, bool bytes = false) {
    lib::CommandCall c{name, json::parse(args), bytes, "main", lib::Responder({})};
    return dispatcher.run_now(c);
  }
};

}  // namespace

TEST(Dispatcher, SelectsExactNamesOnly) {
  Fixture f;
  const char* declined[] = {"read_log", "Read_logs", " read_logs", "read_logs ",
                            "get_active_wavelength_coefficientsX", "file_exists" /* no body */};
  for (const char* name : declined) {
    EXPECT_FALSE(f.dispatcher.has_body(name)) << name;
    auto answer = f.call(name, "{}");
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.text, std::string("Command ") + name + " not found");
  }
  EXPECT_EQ(f.call("get_default_app_dir", "{}").text, f.call("get_executable_dir", "{}").text);
}

TEST(Dispatcher, ArgumentDecoding) {
  Fixture f;
  struct Case {
    const char* command;
    const char* args;
    bool resolved;
    const char* text;
  };
  const Case cases[] = {
      {"read_logs", R"({"projectPath":"p","limit":5,"offset":0})", true,
       R"({"level":null,"limit":5,"offset":0,"projectPath":"p"})"},
      {"read_logs", R"({"projectPath":"p","limit":5,"offset":0,"level":null,"extra":[1]})", true,
       R"({"level":null,"limit":5,"offset":0,"projectPath":"p"})"},
      {"read_logs", R"({"projectPath":"p","offset":0})", false,
       "invalid args `limit` for command `read_logs`: command read_logs missing required key limit"},
      {"read_logs", R"({"project_path":"p","limit":1,"offset":0})", false,
       "invalid args `projectPath` for command `read_logs`: command read_logs missing required key "
       "projectPath"},
      {"read_logs", R"({"projectPath":3,"limit":1,"offset":0})", false,
       "invalid args `projectPath` for command `read_logs`: invalid type: integer `3`, expected a "
       "string"},
      {"read_logs", R"({"projectPath":"p","limit":-1,"offset":0})", false,
       "invalid args `limit` for command `read_logs`: invalid value: integer `-1`, expected u64"},
      {"read_logs", R"({"projectPath":"p","limit":1,"offset":0,"level":7})", false,
       "invalid args `level` for command `read_logs`: invalid type: integer `7`, expected a "
       "string"},
      {"read_logs", R"([1,2])", false,
       "invalid args `projectPath` for command `read_logs`: command read_logs missing required "
       "key projectPath"},
      {"set_active_integration_time", R"({"us":4294967295})", true, "4294967295"},
      {"set_active_integration_time", R"({"us":-1})", false,
       "invalid args `us` for command `set_active_integration_time`: invalid value: integer `-1`, "
       "expected u32"},
      {"set_active_integration_time", R"({"us":4294967296})", false,
       "invalid args `us` for command `set_active_integration_time`: invalid value: integer "
       "`4294967296`, expected u32"},
      {"set_active_integration_time", R"({"us":1.5})", false,
       "invalid args `us` for command `set_active_integration_time`: invalid type: floating point "
       "`1.5`, expected u32"},
      {"call_active_extension", R"({"namespace":"a","command":"b","payload":null})", true, "null"},
      {"call_active_extension", R"({"namespace":"a","command":"b"})", false,
       "invalid args `payload` for command `call_active_extension`: command call_active_extension "
       "missing required key payload"},
      {"open_device_for_vendor", R"({"vendor":"tolvex","selector":{"UsbIndex":0}})", false,
       "invalid args `vendor` for command `open_device_for_vendor`: unknown variant `tolvex`, "
       "expected `Tolvex` or `Ocean`"},
      {"open_device_for_vendor", R"({"vendor":"Ocean","selector":"UsbIndex"})", false,
       "invalid args `selector` for command `open_device_for_vendor`: invalid type: unit variant, "
       "expected newtype variant"},
      {"source_meter_connect", R"({"request":"GPIB0::24::INSTR"})", true, R"("GPIB0::24::INSTR")"},
      {"source_meter_connect", R"({"request":null})", false,
       "invalid args `request` for command `source_meter_connect`: invalid type: null, expected "
       "struct X"},
  };
  for (const auto& c : cases) {
    auto answer = f.call(c.command, c.args);
    EXPECT_EQ(answer.resolved, c.resolved) << c.command << " " << c.args;
    EXPECT_EQ(answer.text, c.text) << c.command << " " << c.args;
  }
}

TEST(Dispatcher, BytesPayloadFailsTheFirstArgumentOnly) {
  Fixture f;
  auto answer = f.call("read_logs", "null", /*bytes=*/true);
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.text,
            "invalid args `projectPath` for command `read_logs`: command read_logs expected a "
            "value for key projectPath but the IPC call used a bytes payload");
  EXPECT_TRUE(f.call("get_executable_dir", "null", /*bytes=*/true).resolved);
}

TEST(Dispatcher, ArgumentsThatAreNotJsonFailTheFirstArgumentOnly) {
  Fixture f;
  auto call = [&](const char* name) {
    lib::CommandCall c{name, json::object(), false, "main", lib::Responder({})};
    c.args_not_json = true;
    return f.dispatcher.run_now(c);
  };
  auto refused = call("source_meter_connect");
  EXPECT_FALSE(refused.resolved);
  EXPECT_EQ(refused.text,
            "invalid args `request` for command `source_meter_connect`: the arguments are not "
            "valid JSON");
  EXPECT_TRUE(call("get_executable_dir").resolved);
}

TEST(Dispatcher, AnswersEachCallExactlyOnce) {
  Fixture f;
  // Task commands answer from a worker thread; immediate ones before dispatch returns.
  for (const char* name : {"set_active_integration_time", "get_executable_dir"}) {
    std::promise<std::pair<bool, std::string>> answered;
    int answers = 0;
    lib::Responder responder([&](bool resolved, std::string text) {
      ++answers;
      answered.set_value({resolved, text});
    });
    lib::CommandCall call{name, json{{"us", 60}}, false, "main", responder};
    ASSERT_TRUE(f.dispatcher.dispatch_app_command(call));
    auto [resolved, text] = answered.get_future().get();
    EXPECT_TRUE(resolved) << name;
    EXPECT_FALSE(responder.resolve("again"));
    EXPECT_EQ(answers, 1);
  }
  lib::Responder unanswered({});
  EXPECT_FALSE(f.dispatcher.dispatch_app_command({"no_such_command", json::object(), false,
                                                  "main", unanswered}));
  EXPECT_FALSE(unanswered.answered());
}

TEST(Dispatcher, BodyFaultStillAnswersOnce) {
  Fixture f;
  f.dispatcher.register_body("file_exists", [](const lib::CommandArgs&, const lib::CallContext&)
                                                -> CommandAnswer {
    throw std::runtime_error("boom");
  });
  auto answer = f.call("file_exists", R"({"path":"x"})");
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.text, "internal error: boom");
}

namespace {

// Waits for one call's answer the way a synchronous caller does.
struct Answered {
  std::promise<std::pair<bool, std::string>> promise;
  std::atomic<int> answers{0};
  lib::Responder responder{[this](bool resolved, std::string text) {
    if (++answers == 1) promise.set_value({resolved, std::move(text)});
  }};
};

}  // namespace

TEST(Dispatcher, BackToBackTaskCallsFromManyCallers) {
  // Callers that send their next call as soon as the last is answered meet workers that are
  // still awake; answers must still reach the right caller once, faults included, and task
  // bodies still run on the pool, never on the caller's thread.
  static thread_local bool on_caller_thread = false;
  Fixture f(kLingering);
  f.dispatcher.register_body(
      "close_active_device", [](const lib::CommandArgs&, const lib::CallContext&) -> CommandAnswer {
        throw std::runtime_error(on_caller_thread ? "on the caller" : "boom");
      });
  auto caller = [&](int first) {
    on_caller_thread = true;
    for (int i = first; i < first + 3000; ++i) {
      Answered answered;
      const bool fault = i % 101 == 0;  // few: each one writes a line to stderr
      const bool bad = i % 7 == 0;
      lib::CommandCall call{fault ? "close_active_device" : "set_active_integration_time",
                            json{{"us", bad ? -i : i}}, false, "main", answered.responder};
      ASSERT_TRUE(f.dispatcher.dispatch_app_command(std::move(call)));
      auto [resolved, text] = answered.promise.get_future().get();
      if (fault) {
        EXPECT_FALSE(resolved);
        EXPECT_EQ(text, "internal error: boom");
      } else if (bad) {
        EXPECT_FALSE(resolved);
        EXPECT_NE(text.find("invalid value: integer `" + std::to_string(-i) + "`"),
                  std::string::npos);
      } else {
        EXPECT_EQ(text, std::to_string(i)) << i;
      }
      EXPECT_EQ(answered.answers, 1);
    }
  };
  std::vector<std::thread> callers;
  for (int c = 1; c <= 3; ++c) callers.emplace_back(caller, c * 100000);
  for (auto& c : callers) c.join();
}

TEST(Dispatcher, JoiningThePoolAnswersEveryPendingCall) {
  Fixture f;
  std::vector<std::unique_ptr<Answered>> calls;
  for (int i = 0; i < 500; ++i) {
    calls.push_back(std::make_unique<Answered>());
    f.dispatcher.dispatch_app_command(
        {"set_active_integration_time", json{{"us", i}}, false, "main", calls.back()->responder});
  }
  f.pool.join();
  for (int i = 0; i < 500; ++i) EXPECT_EQ(calls[i]->answers, 1) << i;
}

TEST(Dispatcher, GoesAwayWhileAWorkerWaitsForTheNextCall) {
  // A worker stays awake for a moment after its task; the dispatcher must be free to go before
  // the pool (the sanitizer build sees a worker touching a dispatcher that is gone).
  asio::thread_pool pool{1};
  auto dispatcher = std::make_unique<lib::Dispatcher>(pool, kLingering);
  dispatcher->register_body("set_active_integration_time",
                            [](const lib::CommandArgs&, const lib::CallContext&) {
                              return CommandAnswer::resolve("null");
                            });
  std::atomic<bool> answered{false};
  dispatcher->dispatch_app_command({"set_active_integration_time", json{{"us", 1}}, false, "main",
                                    lib::Responder([&](bool, std::string) { answered = true; })});
  // No sleeping wait: the dispatcher goes while the worker is surely still awake.
  while (!answered) std::this_thread::yield();
  dispatcher.reset();
  pool.join();
}

TEST(Catalogue, FiftyEightNamesOfNineToThirtyFourBytes) {
  auto catalogue = lib::command_catalogue();
  ASSERT_EQ(catalogue.size(), 58u);
  int immediate = 0;
  std::set<std::string_view> names;
  for (const auto& entry : catalogue) {
    names.insert(entry.name);
    immediate += entry.kind == lib::CommandKind::Immediate;
    EXPECT_GE(entry.name.size(), lib::kShortestCommandName);
    EXPECT_LE(entry.name.size(), lib::kLongestCommandName);
    EXPECT_EQ(lib::find_command(entry.name), &entry);
  }
  EXPECT_EQ(names.size(), 58u);
  EXPECT_EQ(immediate, 19);
}

TEST(Catalogue, ProductRegistersTheExtensionNamespaces) {
  asio::thread_pool pool{1};
  lib::Dispatcher dispatcher{pool};
  lib::register_all_commands(dispatcher);
  auto answer = dispatcher.run_now({"list_extension_namespaces", json::object(), false, "main",
                                    lib::Responder({})});
  EXPECT_EQ(answer.text,
            R"(["tolvex.xenon","tolvex.trigger","tolvex.dac","tolvex.flash","tolvex.serial","ocean.tec"])");
}

TEST(Dispatcher, ACallerBlockingForItsAnswer) {
  // The caller watches for a short answer and sleeps for a long one: either way it gets its own
  // answer, once the body has given it, whether the call met an awake worker or a sleeping one.
  Fixture f(kLingering);
  f.dispatcher.register_body("close_active_device",
                             [](const lib::CommandArgs&, const lib::CallContext&) {
                               // Longer than any watch: the caller must be woken from its sleep.
                               std::this_thread::sleep_for(std::chrono::milliseconds(5));
                               return CommandAnswer::resolve("\"slow\"");
                             });
  auto call = [&](const char* name, json args) {
    return f.dispatcher.call_and_wait({name, std::move(args), false, "main", lib::Responder({})});
  };
  struct Case {
    const char* name;
    json args;
    bool resolved;
    std::string text;
  };
  const Case cases[] = {
      {"get_executable_dir", json::object(), true, "\"/opt/halvora\""},
      {"no_such_command", json::object(), false, "Command no_such_command not found"},
      {"set_active_integration_time", json{{"us", 7}}, true, "7"},
      {"set_active_integration_time", json{{"us", -1}}, false, ""},
      {"close_active_device", json::object(), true, "\"slow\""},
  };
  for (const auto& c : cases) {
    // The first call after a pause wakes a sleeping worker; the next ones follow at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (int i = 0; i < 3; ++i) {
      auto answer = call(c.name, c.args);
      EXPECT_EQ(answer.resolved, c.resolved) << c.name << " " << i;
      if (!c.text.empty()) {
        EXPECT_EQ(answer.text, c.text) << c.name << " " << i;
      }
    }
  }
  // A task is never reported answered at once, whether it met an awake worker or not.
  using How = lib::Dispatcher::Dispatched;
  for (int i = 0; i < 200; ++i) {
    Answered answered;
    const How how = f.dispatcher.dispatch(
        {"set_active_integration_time", json{{"us", i}}, false, "main", answered.responder});
    EXPECT_TRUE(how == How::ToAwakeWorker || how == How::ToPool) << i;
    EXPECT_EQ(answered.promise.get_future().get().second, std::to_string(i));
  }
  EXPECT_EQ(f.dispatcher.dispatch(
                {"get_executable_dir", json::object(), false, "main", lib::Responder({})}),
            How::Answered);
}

TEST(Dispatcher, WorkersGoBackToSleepAfterTheirAnswer) {
  // A worker that spins for the next call takes the core its caller needs to make it: with the
  // program's own setting, every call that follows an answer at once still goes to the pool.
  Fixture f;
  using How = lib::Dispatcher::Dispatched;
  int met_awake = 0;
  for (int i = 0; i < 200; ++i) {
    Answered answered;
    met_awake += f.dispatcher.dispatch({"set_active_integration_time", json{{"us", i}}, false,
                                        "main", answered.responder}) == How::ToAwakeWorker;
    answered.promise.get_future().wait();
  }
  EXPECT_EQ(met_awake, 0);
}
