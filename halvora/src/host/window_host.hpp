#pragma once
// The window host: GTK windows with one web view each, the page served from memory through the
// program's URI scheme, and the bridge by which the page's commands reach the dispatcher.
// Everything here runs on the GTK main thread.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "config/app_context.hpp"
#include "config/compositing.hpp"
#include "lib/command_call.hpp"
#include "lib/dispatcher.hpp"

namespace halvora::host {

enum class RunEvent { ExitRequested, Exit };
using RunEventCallback = std::function<void(RunEvent)>;

struct WindowOptions {
  std::string label;
  std::string url;  // path on the page's own origin
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool center = true;
  bool maximized = false;
  bool decorations = true;
  bool resizable = true;
  bool focus = true;
};

WindowOptions options_from_definition(const config::WindowDefinition& definition);

class WindowHost {
 public:
  WindowHost(const config::AppContext& context, lib::Dispatcher& dispatcher);
  ~WindowHost();
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  // Returns an empty text on success, else why the window could not be opened.
  std::string open_window(const WindowOptions& options);

  // Runs the event loop until the last window has closed. `on_event` hears exit requested
  // before the loop ends and exit after it.
  void run(const RunEventCallback& on_event);

  // Closes every window the way the window system's close does; the loop then ends.
  void close_all();

  // Asks the main page to close its window through its own bridge, as its title bar does.
  void close_main_from_page();

  // Test hook: evaluates `script` in the main page and writes its JSON result (or the error) to
  // stderr as one "[smoke] " line, so that a test driving the real window can read the page.
  void evaluate_in_main_page(const std::string& script);

 private:
  struct Window;
  struct PendingReply;

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer window);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer window);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer window);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer window);
  // The documents `window` has seen are gone; what they started ends.
  static void documents_gone(Window& window, const char* how);
  static void on_window_destroyed(GtkWidget*, gpointer window);

  // `path` is the request's: a whole message, or one piece of one.
  void handle_command_request(WebKitURISchemeRequest* request, std::string_view path);
  void handle_message(Window& window, const std::string& text, const lib::Responder& responder);
  // The host's own operations (reserved "plugin:" names), already granted.
  void run_host_operation(Window& caller, const std::string& name, const nlohmann::json& args,
                          const lib::Responder& responder);
  Window* find_window(const std::string& label);
  Window* find_window(WebKitWebView* view);
  std::string page_origin() const;

  const config::AppContext& context_;
  lib::Dispatcher& dispatcher_;
  WebKitWebContext* web_context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  RunEventCallback on_event_;
  bool exit_requested_ = false;
  bool trace_commands_ = false;
  config::Compositing compositing_ = config::Compositing::EngineDefault;
  // The largest request the page sends whole (0: any), from the file-size limit at start.
  std::size_t message_piece_bytes_ = 0;
};

}  // namespace halvora::host
