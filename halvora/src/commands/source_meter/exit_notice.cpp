#include "commands/source_meter/exit_notice.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace halvora::source_meter {

namespace {

struct Notices {
  std::mutex mutex;
  std::vector<std::string> pending;  // one entry per off not yet confirmed
  std::set<std::string> told;
};

// Leaked on purpose: the thread that ends the process at its time limit reads it while the
// process's static objects may already be going away.
Notices& notices() {
  static auto* n = new Notices;
  return *n;
}

// A plain atomic: it has no destructor, so it stays readable while static objects go away.
std::atomic<int>& exit_threads() {
  static std::atomic<int> running{0};
  return running;
}

// Under the list's lock.
void print_line(Notices& n, const std::string& channel, std::string_view why) {
  std::erase(n.pending, channel);
  if (!n.told.insert(channel).second) return;
  std::fprintf(stderr, "[source-meter] %s: output off at exit not confirmed: %s\n", channel.c_str(),
               std::string(why).c_str());
  std::fflush(stderr);
}

}  // namespace

void note_output_off_pending(std::string channel) {
  auto& n = notices();
  std::lock_guard<std::mutex> hold(n.mutex);
  n.pending.push_back(std::move(channel));
}

void note_output_off_confirmed(std::string_view channel) {
  auto& n = notices();
  std::lock_guard<std::mutex> hold(n.mutex);
  if (auto found = std::ranges::find(n.pending, channel); found != n.pending.end())
    n.pending.erase(found);
}

void tell_output_off_not_confirmed(std::string_view channel, std::string_view why) {
  auto& n = notices();
  std::lock_guard<std::mutex> hold(n.mutex);
  print_line(n, std::string(channel), why);
}

void tell_pending_outputs_not_confirmed(std::string_view why) {
  auto& n = notices();
  // Every holder of the lock lets go within a line's print; one that does not must not keep the
  // process from ending.
  std::unique_lock<std::mutex> hold(n.mutex, std::try_to_lock);
  for (int tries = 0; !hold.owns_lock() && tries < 500; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    hold.try_lock();
  }
  if (!hold.owns_lock()) {
    std::fprintf(stderr, "[source-meter] output off at exit not confirmed for every channel: %s\n",
                 std::string(why).c_str());
    std::fflush(stderr);
    return;
  }
  while (!n.pending.empty()) print_line(n, std::string(n.pending.front()), why);
}

void run_exit_thread(std::function<void()> work) {
  ++exit_threads();
  std::thread([work = std::move(work)] {
    work();
    // Nothing of the VISA library or of the process's static objects is touched after this.
    --exit_threads();
  }).detach();
}

bool exit_threads_in_vendor_calls() { return exit_threads().load() > 0; }

void forget_exit_notices() {
  auto& n = notices();
  std::lock_guard<std::mutex> hold(n.mutex);
  n.pending.clear();
  n.told.clear();
}

}  // namespace halvora::source_meter
