/*
 * Counts the held requests per document and reports a document once its count has stayed at zero
 * long enough. Request threads change the map through hold() and release(); one watcher thread
 * scans it under the same mutex, sleeps until the earliest due time and makes the reports. The
 * last function tells a request thread how its wait ended, which release() takes as its second
 * argument.
 */
#include "testhost/document_presence.hpp"

#include <poll.h>

#include <vector>

namespace halvora::testhost {

DocumentPresence::DocumentPresence(Clock::duration renewal_grace, Gone gone)
    : grace_(renewal_grace), gone_(std::move(gone)), watcher_([this] { watch(); }) {}

DocumentPresence::~DocumentPresence() {
  {
    std::lock_guard hold(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  watcher_.join();
}

void DocumentPresence::hold(const std::string& document) {
  std::lock_guard hold(mutex_);
  auto& entry = documents_[document];
  ++entry.held;
  // No wake-up is needed: the watcher finds the count above zero at its next scan.
  entry.closed = false;
}

void DocumentPresence::release(const std::string& document, bool connection_closed) {
  {
    std::lock_guard hold(mutex_);
    auto found = documents_.find(document);
    if (found == documents_.end() || found->second.held == 0) return;
    auto& entry = found->second;
    // Requests of one document may overlap; only the end of the last one starts the clock.
    if (--entry.held > 0) return;
    entry.closed = connection_closed;
    entry.since = Clock::now();
  }
  changed_.notify_all();
}

void DocumentPresence::watch() {
  std::unique_lock hold(mutex_);
  while (!stopping_) {
    auto now = Clock::now();
    auto next = Clock::time_point::max();
    std::vector<std::pair<std::string, const char*>> gone;
    for (auto it = documents_.begin(); it != documents_.end();) {
      const auto& entry = it->second;
      // With a grace of 3 s, a release at 10 s is due at 13 s, or at 10 s if the connection
      // closed.
      const auto due = entry.closed ? entry.since : entry.since + grace_;
      if (entry.held == 0 && due <= now) {
        gone.emplace_back(
            it->first, entry.closed ? "its connection closed" : "it renewed no presence request");
        it = documents_.erase(it);
        continue;
      }
      if (entry.held == 0) next = std::min(next, due);
      ++it;
    }
    if (!gone.empty()) {
      // Unlocked, so the callback may take its time or call hold() and release(); the map may
      // change meanwhile, hence the fresh scan.
      hold.unlock();
      for (const auto& [document, how] : gone) gone_(document, how);
      hold.lock();
      continue;
    }
    if (next == Clock::time_point::max()) {
      changed_.wait(hold);
    } else {
      changed_.wait_until(hold, next);
    }
  }
}

bool wait_while_peer_stays(int socket, std::chrono::milliseconds at_most,
                           const std::function<bool()>& stop) {
  constexpr int kLookMs = 200;
  const auto end = std::chrono::steady_clock::now() + at_most;
  while (std::chrono::steady_clock::now() < end && !stop()) {
    // Only the peer's end of the connection is asked for: bytes it may send do not wake this.
    pollfd polled{socket, POLLRDHUP, 0};
    if (::poll(&polled, 1, kLookMs) > 0 && (polled.revents & (POLLRDHUP | POLLHUP | POLLERR)))
      return true;
  }
  return false;
}

}  // namespace halvora::testhost
