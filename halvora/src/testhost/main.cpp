// halvora-testhost: the program's dispatcher behind a loopback HTTP endpoint, so end-to-end
// tests can drive every command (and the page) without a window.
//
//   halvora-testhost --port N [--token-file FILE]
//   Prints "token <hex>" (and writes it, mode 0600, to FILE, which must not exist) before
//   "listening on ...". Commands need "Authorization: Bearer <hex>"; the page opens at
//   /?token=<hex> and sends it itself.
//   POST /ipc/<command>   body: the JSON arguments (empty or absent body: no arguments; a
//                         command that takes arguments refuses a body that is not JSON)
//   -> 200 {"resolved": <answer JSON>} or {"rejected": "<text>"}
//                         A call that carries "X-Halvora-Document: <id>" belongs to that page
//                         document: what it starts ends when the document is gone.
//   POST /document/<id>   held open by a page document while it lives (see document_presence.hpp)
#include <pthread.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "bridge/fs_bridge/stale_temporaries.hpp"
#include "config/bridge_script.hpp"
#include "lib/args_text.hpp"
#include "lib/dispatcher.hpp"
#include "lib/exit_passes.hpp"
#include "lib/page_documents.hpp"
#include "lib/register_commands.hpp"
#include "platform/file_size_limit.hpp"
#include "platform/heap_tuning.hpp"
#include "testhost/access_token.hpp"
#include "testhost/document_presence.hpp"
#include "testhost/one_write_server.hpp"
#include "testhost/page_routes.hpp"
#include "testhost/request_guard.hpp"

namespace {

// The server is published only once it listens, so the thread that stops it sees a whole
// server; a termination that comes before then is seen through the flag instead.
std::atomic<halvora::testhost::OneWriteServer*> g_server{nullptr};
std::atomic<bool> g_leaving{false};

// Leaving is a stop: a source-meter run is stopped and makes its channel safe before the server
// goes (a run's request would otherwise keep the server's threads), and nothing keeps the
// process much beyond that.
constexpr std::chrono::seconds kExitBound{6};

sigset_t termination_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// The signals are taken by a thread of their own rather than a handler, which could do none of
// this; every other thread has them blocked.
void leave_on_termination_signal() {
  std::thread([] {
    sigset_t set = termination_signals();
    int signal = 0;
    if (sigwait(&set, &signal) != 0) return;
    halvora::lib::end_process_within(kExitBound);
    halvora::lib::stop_runs_for_exit();
    g_leaving.store(true);
    if (auto* server = g_server.load()) server->stop();
  }).detach();
}

// A port the host can be reached on: digits only, 1 to 65535 (port 0 would listen on a port
// that nobody is told).
std::optional<int> port_number(std::string_view text) {
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc{} || end != text.data() + text.size() || port < 1 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

int usage() {
  std::fprintf(stderr, "usage: halvora-testhost --port N [--token-file FILE]\n");
  return 2;
}

// The HTTP library compresses exactly "application/json" for a client that accepts it; a
// spectrum answer is produced once and read once on the same machine, where brotli costs far
// more time than the bytes it saves. The charset parameter keeps /ipc answers out of that rule.
constexpr const char* kIpcContentType = "application/json; charset=utf-8";

// How long a document's held request stays unanswered, far below any browser's patience with a
// pending request; and how long the document has to send the next one after that answer.
constexpr std::chrono::seconds kPresenceHold{50};
constexpr std::chrono::seconds kPresenceRenewal{3};

// The name a page document's calls carry to the dispatcher.
std::string document_name(std::string_view id) { return "page:" + std::string(id); }

// A spectrum's answer text is tens of kilobytes: it is wrapped where it lies rather than copied.
std::string answer_body(bool resolved, std::string text) {
  if (!resolved) return nlohmann::json{{"rejected", text}}.dump();
  text.insert(0, "{\"resolved\":");
  text.push_back('}');
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<int> port_arg;
  std::string token_file;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port_arg = port_number(argv[++i]);
      if (!port_arg) return usage();
    } else if (arg == "--token-file" && i + 1 < argc) {
      token_file = argv[++i];
    } else {
      return usage();
    }
  }
  if (!port_arg) return usage();
  const int port = *port_arg;
  halvora::platform::keep_freed_memory_for_reuse();
  halvora::platform::fail_writes_beyond_file_size_limit();
  const std::string token = halvora::testhost::make_access_token();
  if (token.empty()) {
    std::fprintf(stderr, "[testhost] no random bytes for the access token\n");
    return 1;
  }

  sigset_t blocked = termination_signals();
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);  // before any thread starts: they inherit it
  leave_on_termination_signal();

  asio::thread_pool pool;
  halvora::lib::Dispatcher dispatcher(pool);
  halvora::lib::register_all_commands(dispatcher);
  asio::post(pool, &halvora::fs_bridge::remove_stale_temporaries_at_start);

  halvora::testhost::OneWriteServer server;
  // Small answers must not wait for the peer's delayed acknowledgement (Nagle), and a page that
  // polls ten times a second keeps one connection instead of opening a new one every few calls.
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
  server.set_keep_alive_timeout(30);
  // Tests start hosts on random ports one after another. A port whose earlier connections
  // linger in TIME_WAIT must be free again, and a port another host listens on must stay
  // taken (the library's default, SO_REUSEPORT, would let two hosts share it).
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  halvora::testhost::add_request_guard(server, port, token);
  halvora::testhost::DocumentPresence presence(kPresenceRenewal,
                                               [](const std::string& document, const char* how) {
                                                 halvora::lib::page_document_gone(document, how);
                                               });
  server.Post(R"(/document/([0-9a-f]{32}))",
              [&](const httplib::Request& req, httplib::Response& res) {
                const std::string document = document_name(req.matches[1].str());
                presence.hold(document);
                const auto leaving = [&] { return g_leaving.load() || !server.is_running(); };
                const bool closed = halvora::testhost::wait_while_peer_stays(
                    halvora::testhost::OneWriteServer::current_socket(), kPresenceHold, leaving);
                // A leave takes every run off itself; the document is not gone because the host is.
                if (!leaving()) presence.release(document, closed);
                res.status = 204;
              });
  server.Post(R"(/ipc/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
    halvora::lib::CommandCall call{req.matches[1].str(), nlohmann::json::object(), false, "main",
                                   halvora::lib::Responder({})};
    if (const auto id = req.get_header_value("X-Halvora-Document");
        halvora::config::is_document_id(id)) {
      call.document = document_name(id);
    }
    if (!req.body.empty()) {
      auto parsed = halvora::lib::parse_args_text(req.body, &call.repeated_keys);
      if (parsed.is_discarded()) {
        call.args_not_json = true;
      } else {
        call.args = std::move(parsed);
      }
    }
    // The request thread blocks for the answer anyway: the dispatcher lets it watch for a short
    // command's answer instead of sleeping and being woken for it.
    halvora::lib::CommandAnswer answer = dispatcher.call_and_wait(std::move(call));
    res.body = answer_body(answer.resolved, std::move(answer.text));
    res.set_header("Content-Type", kIpcContentType);
  });
  halvora::testhost::add_page_routes(server, token);

  // Clients connect as soon as they read the line below, so the port must take them by then.
  if (!server.bind_with_backlog("127.0.0.1", port)) {
    std::fprintf(stderr, "[testhost] cannot listen on port %d\n", port);
    return 1;
  }
  g_server.store(&server);
  if (g_leaving.load()) {
    g_server.store(nullptr);
    pool.join();
    halvora::lib::run_exit_passes();
    return halvora::lib::exit_status_after_leave(0);
  }
  if (!token_file.empty()) {
    if (auto failed = halvora::testhost::write_token_file(token_file, token)) {
      std::fprintf(stderr, "[testhost] cannot write the token file %s: %s\n", token_file.c_str(),
                   failed->c_str());
      return 1;
    }
  }
  std::printf("token %s\n", token.c_str());
  std::printf("[testhost] listening on http://127.0.0.1:%d\n", port);
  std::fflush(stdout);
  bool ok = server.serve_until_stopped();
  g_server.store(nullptr);
  if (!token_file.empty()) ::unlink(token_file.c_str());
  pool.join();
  // The window's exit passes, so the host leaves its instruments and devices as the window does.
  halvora::lib::run_exit_passes();
  return halvora::lib::exit_status_after_leave(ok ? 0 : 1);
}
