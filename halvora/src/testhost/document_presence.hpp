#pragma once
// Which page documents are still there. A document of the test host's page holds one request
// open for as long as it lives; the browser closes that request's connection when the document
// goes (reloaded, navigated, its tab closed, the browser ended or killed), and then the document
// counts as gone. A held request is answered now and then so that no browser gives up on it; the
// document sends the next one at once, and only a document that has none for a short while
// after such an answer counts as gone.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace halvora::testhost {

class DocumentPresence {
 public:
  using Clock = std::chrono::steady_clock;
  using Gone = std::function<void(const std::string& document, const char* how)>;

  // `gone` is called once per document, on a thread of this object's own.
  DocumentPresence(Clock::duration renewal_grace, Gone gone);
  ~DocumentPresence();
  DocumentPresence(const DocumentPresence&) = delete;
  DocumentPresence& operator=(const DocumentPresence&) = delete;

  // A request of `document` is held from now on.
  void hold(const std::string& document);
  // That request ended: its connection closed under it (`connection_closed`), or it was answered
  // and the document is expected to send the next one.
  void release(const std::string& document, bool connection_closed);

 private:
  struct Entry {
    int held = 0;
    bool closed = false;
    Clock::time_point since{};
  };
  void watch();

  const Clock::duration grace_;
  const Gone gone_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Entry> documents_;
  bool stopping_ = false;
  std::thread watcher_;
};

// Waits while the peer of `socket` keeps its side open, at most `at_most`, and returns early when
// `stop` says so (looked at a few times a second). True when the peer closed its side.
bool wait_while_peer_stays(int socket, std::chrono::milliseconds at_most,
                           const std::function<bool()>& stop);

}  // namespace halvora::testhost
