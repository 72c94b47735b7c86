#include "host/run.hpp"

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <glib-unix.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "bridge/fs_bridge/stale_temporaries.hpp"
#include "config/app_context.hpp"
#include "host/window_host.hpp"
#include "lib/dispatcher.hpp"
#include "lib/exit_passes.hpp"
#include "lib/register_commands.hpp"
#include "platform/file_size_limit.hpp"
#include "platform/heap_tuning.hpp"

namespace halvora::host {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr int kFatalExitCode = 101;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "halvora: %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(kFatalExitCode);
}

struct ContextBuild {
  std::optional<config::AppContext> context;
  bool failed = false;
};

void* build_context(void* data) {
  auto* build = static_cast<ContextBuild*>(data);
  try {
    build->context = config::build_app_context(config::embedded_page_assets());
  } catch (...) {
    build->failed = true;
  }
  return nullptr;
}

config::AppContext build_context_on_own_thread() {
  ContextBuild build;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, &build_context, &build);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
  }
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (build.failed || !build.context) {
    std::fprintf(stderr, "halvora: the generated application context failed during creation\n");
    std::fflush(stderr);
    std::_Exit(kFatalExitCode);
  }
  return *build.context;
}

// Closing the window, the page's close and a termination request all leave through here or
// through the signal below; from then on nothing keeps the process beyond this bound.
constexpr std::chrono::seconds kExitBound{6};

void on_run_event(RunEvent event) {
  switch (event) {
    case RunEvent::ExitRequested:
    case RunEvent::Exit:
      lib::end_process_within(kExitBound);
      lib::stop_runs_for_exit();
      lib::run_exit_passes();
      break;
  }
}

bool env_flag(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' && std::string(value) != "0";
}

gboolean close_all_on_signal(gpointer host) {
  // A termination request ends the program even when a window does not close.
  lib::end_process_within(kExitBound);
  lib::stop_runs_for_exit();
  static_cast<WindowHost*>(host)->close_all();
  return G_SOURCE_CONTINUE;
}

gboolean close_from_page_on_signal(gpointer host) {
  static_cast<WindowHost*>(host)->close_main_from_page();
  return G_SOURCE_CONTINUE;
}

// Test hook: the script is read afresh at each signal, so a test can ask the page one question
// after another.
gboolean evaluate_smoke_script_on_signal(gpointer host) {
  const char* path = std::getenv("HALVORA_SMOKE_SCRIPT");
  gchar* script = nullptr;
  if (path == nullptr || !g_file_get_contents(path, &script, nullptr, nullptr)) {
    std::fprintf(stderr, "[smoke] error=no script in HALVORA_SMOKE_SCRIPT\n");
    return G_SOURCE_CONTINUE;
  }
  static_cast<WindowHost*>(host)->evaluate_in_main_page(script);
  g_free(script);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int run() {
  platform::keep_freed_memory_for_reuse();
  platform::fail_writes_beyond_file_size_limit();
  config::AppContext context = build_context_on_own_thread();

  if (!gtk_init_check(nullptr, nullptr)) {
    fatal(
        "failed to build the application: cannot open a display (is DISPLAY or "
        "WAYLAND_DISPLAY set?)");
  }

  asio::thread_pool pool;
  lib::Dispatcher dispatcher(pool);
  lib::register_all_commands(dispatcher);
  asio::post(pool, &fs_bridge::remove_stale_temporaries_at_start);

  {
    WindowHost host(context, dispatcher);
    if (std::string failure = host.open_window(options_from_definition(*context.main_window));
        !failure.empty()) {
      fatal("failed to build the application: " + failure);
    }
    // A termination request ends the program the same way as closing its windows.
    g_unix_signal_add(SIGTERM, &close_all_on_signal, &host);
    g_unix_signal_add(SIGINT, &close_all_on_signal, &host);
    // Test hooks: the window smoke test closes the window the way the page's title bar does, and
    // a test may ask the page a question. SIGUSR1 stays JavaScriptCore's: it suspends threads
    // with it during a collection, and a handler of ours there stalls the main loop for good.
    if (env_flag("HALVORA_SMOKE_HOOKS")) {
      g_unix_signal_add(SIGUSR2, &close_from_page_on_signal, &host);
      g_unix_signal_add(SIGHUP, &evaluate_smoke_script_on_signal, &host);
    }
    host.run(&on_run_event);
  }
  pool.join();
  return lib::exit_status_after_leave(0);
}

}  // namespace halvora::host
