/*
 * Runs page commands: looks up the registered body, decodes the arguments, calls the body and
 * sends its answer to the call's responder. Immediate commands run on the calling thread; tasks go
 * to a worker that is still awake, or else to the pool. call_and_wait builds on dispatch and uses
 * each command's last run time to choose between watching for the answer and sleeping. Bodies must
 * be registered before their commands are dispatched.
 */
#include "lib/dispatcher.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include <asio/post.hpp>

#include "lib/awaited_answer.hpp"

namespace halvora::lib {

namespace {

// Workers waiting at once; more would only burn cores after a burst.
constexpr std::size_t kMaxLingeringWorkers = 2;

}  // namespace

Dispatcher::Dispatcher(asio::thread_pool& pool, std::chrono::microseconds worker_linger)
    : pool_(pool),
      handoff_(std::make_shared<WarmHandoff<Task>>(worker_linger, kMaxLingeringWorkers)) {}

// Jobs posted to the pool share ownership of the handoff, so it can outlive this object; closing
// it marks the end for them.
Dispatcher::~Dispatcher() { handoff_->close(); }

void Dispatcher::register_body(std::string_view name, CommandBody body,
                               RecordDecoder record_decoder) {
  const CatalogueEntry* entry = find_command(name);
  if (entry == nullptr) throw std::logic_error("not a catalogue command: " + std::string(name));
  // Fails at registration rather than at each call, where decode_arg would refuse the argument for
  // want of a decoder.
  for (const auto& spec : entry->args) {
    if (spec.type == ArgType::Record && !record_decoder) {
      throw std::logic_error("command needs a record decoder: " + std::string(name));
    }
  }
  // Registering a name again replaces its record. Tasks keep a pointer to that record, so this
  // must not happen while calls are under way.
  bodies_.insert_or_assign(std::string(name),
                           Registered{entry, std::move(body), std::move(record_decoder)});
}

bool Dispatcher::has_body(std::string_view name) const { return lookup(name) != nullptr; }

RecordDecoder Dispatcher::record_decoder(std::string_view name) const {
  const Registered* command = lookup(name);
  return command == nullptr ? RecordDecoder{} : command->record_decoder;
}

// Null covers both a name outside the catalogue and a catalogued command without a body; callers
// treat the two alike.
const Dispatcher::Registered* Dispatcher::lookup(std::string_view name) const {
  if (find_command(name) == nullptr) return nullptr;  // cheap length-grouped exact match first
  auto it = bodies_.find(name);
  return it == bodies_.end() ? nullptr : &it->second;
}

CommandAnswer Dispatcher::run(const Registered& command, const CommandCall& call) {
  const auto& entry = *command.entry;
  CommandArgs args(entry.args.size());
  // The first failure ends the call before the body runs. `write_calibration_file` with empty
  // arguments is refused for `path`, and `content` is never looked at.
  for (const auto& spec : entry.args) {
    auto value = decode_arg(spec, entry.name, call.args, call.bytes_payload, command.record_decoder,
                            call.args_not_json, call.repeated_keys);
    if (!value) {
      return CommandAnswer::reject("invalid args `" + std::string(spec.key) + "` for command `" +
                                   std::string(entry.name) + "`: " + value.error());
    }
    args.add(spec.key, std::move(value.value()));
  }
  try {
    return command.body(args, CallContext{entry.name, call.window_label, call.document});
  } catch (const std::exception& e) {
    // A body throws only on a programming fault; the call still gets its one answer.
    std::fprintf(stderr, "[dispatch] command %s failed: %s\n", call.name.c_str(), e.what());
    return CommandAnswer::reject(std::string("internal error: ") + e.what());
  }
}

// Runs on the calling thread whatever the command's kind, and leaves the call's responder and the
// recorded run time untouched.
CommandAnswer Dispatcher::run_now(const CommandCall& call) const {
  const Registered* command = lookup(call.name);
  if (command == nullptr) return CommandAnswer::reject(command_not_found_text(call.name));
  return run(*command, call);
}

void Dispatcher::run_task(Task task) {
  const auto start = std::chrono::steady_clock::now();
  CommandAnswer answer = run(*task.command, task.call);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  // Stored before the answer goes out, so a caller released by that answer finds this run's time
  // at its next call. Times beyond UINT32_MAX microseconds, about 71 minutes, are capped rather
  // than wrapped.
  task.command->last_run_us->store(
      static_cast<std::uint32_t>(std::min<std::int64_t>(took.count(), UINT32_MAX)),
      std::memory_order_relaxed);
  if (answer.resolved) {
    task.call.responder.resolve(std::move(answer.text));
  } else {
    task.call.responder.reject(std::move(answer.text));
  }
}

// On Declined the responder has not been answered, and since the call was moved in, a caller that
// wants to answer needs its own copy.
Dispatcher::Dispatched Dispatcher::dispatch(CommandCall call) {
  const Registered* command = lookup(call.name);
  if (command == nullptr) return Dispatched::Declined;

  Task task{command, std::move(call)};
  if (command->entry->kind == CommandKind::Immediate) {
    run_task(std::move(task));
    return Dispatched::Answered;
  }
  // A refused offer must leave `task` intact, because the same object is posted next.
  if (handoff_->offer(task)) return Dispatched::ToAwakeWorker;
  asio::post(pool_, [handoff = handoff_, task = std::move(task)]() mutable {
    run_task(std::move(task));
    // After its own task the worker stays for a while to take further offers, which it also runs
    // through run_task.
    handoff->linger(&Dispatcher::run_task);
  });
  return Dispatched::ToPool;
}

CommandAnswer Dispatcher::call_and_wait(CommandCall call) {
  AwaitedAnswer answer;
  // Replaces whatever responder the call came with.
  call.responder = answer.responder();
  // Copied because the call is moved into dispatch, while the name is still needed for the error
  // text and the second look-up.
  const std::string name = call.name;
  switch (dispatch(std::move(call))) {
    case Dispatched::Declined:
      return CommandAnswer::reject(command_not_found_text(name));
    // A worker that is awake answers a short command within microseconds, on another core; a
    // command that took longer than the watch last time would only burn the watch.
    case Dispatched::ToAwakeWorker:
      // With a watch of 100 microseconds, a last run of 40 leads to watching and one of 5000 to
      // sleeping at once.
      if (const Registered* command = lookup(name);
          command != nullptr && std::chrono::microseconds(command->last_run_us->load(
                                    std::memory_order_relaxed)) < AwaitedAnswer::kDefaultWatch) {
        return answer.wait(AwaitedAnswer::kDefaultWatch);
      }
      break;
    // A worker woken now tends to be put on this caller's own core: watching for its answer
    // would keep it from running, so the caller makes way at once.
    case Dispatched::Answered:
    case Dispatched::ToPool:
      break;
  }
  // A zero watch still checks for the answer first, so an Immediate command, answered already,
  // returns without sleeping.
  return answer.wait(AwaitedAnswer::Clock::duration::zero());
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace halvora::lib
