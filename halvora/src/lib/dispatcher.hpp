#pragma once
// The one handler of page commands. It knows no window: the host hands it a command call and
// it answers exactly once, at once for immediate commands or from a worker task.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <asio/thread_pool.hpp>

#include "lib/command_args.hpp"
#include "lib/command_call.hpp"
#include "lib/command_catalogue.hpp"
#include "lib/warm_handoff.hpp"

namespace halvora::lib {

struct CallContext {
  std::string_view command;
  std::string_view window_label;
  std::string_view document;  // see CommandCall::document
};

using CommandBody = std::function<CommandAnswer(const CommandArgs&, const CallContext&)>;

class Dispatcher {
 public:
  // How long a worker stays awake after a task for the next call: not at all. A worker spinning
  // after its answer takes the core that its caller needs for the next call, so back-to-back
  // calls come slower than through a kernel wake-up, and every call pays the spin in CPU time.
  // Benchmarks pass other values to measure a machine where that may differ.
  static constexpr std::chrono::microseconds kWorkerLinger{0};

  explicit Dispatcher(asio::thread_pool& pool,
                      std::chrono::microseconds worker_linger = kWorkerLinger);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Plugs a body into a catalogue name. A catalogue name without a body is declined like an
  // unknown one. `record_decoder` decodes the command's Record argument, when it has one.
  void register_body(std::string_view name, CommandBody body, RecordDecoder record_decoder = {});
  bool has_body(std::string_view name) const;
  // The record decoder registered with a name; empty when it has none (the argument fuzzer
  // puts the real decoders in front of stand-in bodies).
  RecordDecoder record_decoder(std::string_view name) const;

  // Where a call went.
  enum class Dispatched {
    Declined,       // not served: the call is left unanswered for the host to reject
    Answered,       // an immediate command, answered before the call returned
    ToAwakeWorker,  // a task handed to a worker that was still awake
    ToPool,         // a task queued on the pool, which may have to wake a sleeping worker
  };
  Dispatched dispatch(CommandCall call);
  // True when the name is served (the call is then answered by the dispatcher or its task);
  // false when declined: the call is left unanswered for the host to reject.
  bool dispatch_app_command(CommandCall call) {
    return dispatch(std::move(call)) != Dispatched::Declined;
  }

  // For a caller that blocks until its answer (the test host's request threads, benchmarks): the
  // answer, or the rejection of a declined name. The responder in `call` is replaced.
  CommandAnswer call_and_wait(CommandCall call);

  // Runs a call to its answer on the calling thread, whatever its kind (tests, benchmarks).
  CommandAnswer run_now(const CommandCall& call) const;

 private:
  struct Registered {
    const CatalogueEntry* entry;
    CommandBody body;
    RecordDecoder record_decoder;
    // How long the body took the last time it ran, in microseconds: a blocking caller watches
    // for the answers of short commands only.
    std::shared_ptr<std::atomic<std::uint32_t>> last_run_us =
        std::make_shared<std::atomic<std::uint32_t>>(0);
  };
  struct Task {
    const Registered* command;
    CommandCall call;
  };
  const Registered* lookup(std::string_view name) const;
  static CommandAnswer run(const Registered& command, const CommandCall& call);
  static void run_task(Task task);

  asio::thread_pool& pool_;
  std::map<std::string, Registered, std::less<>> bodies_;
  // Shared with the workers, which may still be lingering in it when the dispatcher goes away.
  std::shared_ptr<WarmHandoff<Task>> handoff_;
};

// The host's rejection of a declined name.
std::string command_not_found_text(std::string_view name);

}  // namespace halvora::lib
