#include "host/window_host.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "config/bridge_script.hpp"
#include "config/compositing.hpp"
#include "config/message_pieces.hpp"
#include "config/page_policy.hpp"
#include "config/permissions.hpp"
#include "host/piecewise_stream.hpp"
#include "host/window_record.hpp"
#include "lib/args_text.hpp"
#include "lib/page_documents.hpp"
#include "platform/desktop_open.hpp"
#include "platform/file_size_limit.hpp"

namespace halvora::host {

namespace {

constexpr const char* kScheme = "halvora";
constexpr std::string_view kIpcPath = "/ipc";

// The page posts the message text to the program's own scheme and reads the answer's bytes as a
// response body: the answer never becomes a JavaScript value in the program's process, and the
// web view takes it in the way it takes any page file. A message longer than `piece_bytes` (in
// UTF-8) goes in pieces, one after the other (see config/message_pieces.hpp).
std::string scheme_transport(std::size_t piece_bytes) {
  std::string script = R"JS((function () {
    var pieceBytes = )JS";
  script += std::to_string(piece_bytes);
  script += R"JS(;
    var messages = 0;
    function post(path, body) {
      return fetch("halvora://localhost" + path, { method: "POST", body: body }).then(function (response) {
        if (response.ok) return response;
        return response.text().then(function (why) {
          throw new Error(why || "the program refused the command (HTTP " + response.status + ")");
        });
      });
    }
    function text(response) { return response.text(); }
    return function (message) {
      // UTF-8 takes at most three bytes for each UTF-16 unit.
      if (pieceBytes === 0 || message.length * 3 <= pieceBytes) return post("/ipc", message).then(text);
      var bytes = new TextEncoder().encode(message);
      if (bytes.length <= pieceBytes) return post("/ipc", bytes).then(text);
      messages += 1;
      // Each piece names its place and the whole length, so the program can tell one out of place.
      var id = String(messages);
      function from(offset) {
        var end = offset + pieceBytes;
        var where = id + "/" + offset + "/" + bytes.length;
        if (end >= bytes.length) return post("/ipc/last/" + where, bytes.subarray(offset)).then(text);
        return post("/ipc/piece/" + where, bytes.subarray(offset, end)).then(function () { return from(end); });
      }
      return from(0);
    };
  })())JS";
  return script;
}

// The envelope is put together from three pieces, so the answer itself is never copied.
GInputStream* envelope_stream(bool resolved, std::string text, gint64& length) {
  if (!resolved) text = nlohmann::json{{"rejected", text}}.dump();
  std::string_view prefix = resolved ? "{\"resolved\":" : "";
  std::string_view suffix = resolved ? "}" : "";
  length = static_cast<gint64>(prefix.size() + text.size() + suffix.size());
  return piecewise_stream(prefix, std::move(text), suffix);
}

// `origin`, when given, may read the answer (a page served by the development server calls
// across origins).
void finish_with_status(WebKitURISchemeRequest* request, int status, const char* text,
                        const char* origin = nullptr) {
  GInputStream* stream = g_memory_input_stream_new_from_data(text, -1, nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(text)));
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  if (origin != nullptr) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (body == nullptr) return std::string();
  std::string text;
  char chunk[16384];
  for (;;) {
    gssize n = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr);
    if (n < 0 || text.size() + static_cast<std::size_t>(n) > kMaxMessageBytes) {
      g_object_unref(body);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  g_object_unref(body);
  return text;
}

void set_default_icon(const config::PageAssetSet& assets) {
  auto icon = config::look_up_asset(assets, "/logo.ico");
  if (!icon) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->data()), icon->size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
      gtk_window_set_default_icon(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

// Asks GL on the display GTK opened, which may differ from the machine's GPU (a virtual display
// draws in software whatever the machine has).
platform::GlRenderer display_gl_renderer() {
  GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_X11
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
    return platform::query_gl_renderer(platform::DisplayKind::X11,
                                       gdk_x11_display_get_xdisplay(display));
  }
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (display != nullptr && GDK_IS_WAYLAND_DISPLAY(display)) {
    return platform::query_gl_renderer(platform::DisplayKind::Wayland,
                                       gdk_wayland_display_get_wl_display(display));
  }
#endif
  return platform::query_gl_renderer(platform::DisplayKind::Default, nullptr);
}

}  // namespace

// A command's answer that may be completed from a worker thread: the completion is moved to the
// main thread before it touches WebKit.
struct WindowHost::PendingReply {
  WebKitURISchemeRequest* request;
  std::string origin;
  std::string text;
  bool resolved = false;

  PendingReply(WebKitURISchemeRequest* r, std::string o)
      : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))), origin(std::move(o)) {}
  ~PendingReply() { g_object_unref(request); }

  static gboolean deliver(gpointer data) {
    std::unique_ptr<PendingReply> self(static_cast<PendingReply*>(data));
    gint64 length = 0;
    GInputStream* stream = envelope_stream(self->resolved, std::move(self->text), length);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    // A page served by the development server calls across origins.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", self->origin.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(self->request, response);
    g_object_unref(response);
    g_object_unref(stream);
    return G_SOURCE_REMOVE;
  }
};

WindowOptions options_from_definition(const config::WindowDefinition& d) {
  WindowOptions o;
  o.label = d.label;
  o.url = d.url;
  o.title = d.title;
  o.width = d.width;
  o.height = d.height;
  o.min_width = d.min_width;
  o.min_height = d.min_height;
  o.center = d.center;
  o.maximized = d.maximized;
  o.decorations = d.decorations;
  o.resizable = d.resizable;
  o.focus = d.focus;
  return o;
}

WindowHost::WindowHost(const config::AppContext& context, lib::Dispatcher& dispatcher)
    : context_(context),
      dispatcher_(dispatcher),
      message_piece_bytes_(config::message_piece_bytes(platform::file_size_limit())) {
  const char* trace = std::getenv("HALVORA_TRACE_COMMANDS");
  trace_commands_ = trace != nullptr && *trace != '\0' && std::string_view(trace) != "0";

  // Web storage lives in a per-user folder, so the page's local storage survives a restart.
  std::string identifier(context_.identity->identifier);
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), identifier.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), identifier.c_str(), nullptr);
  g_mkdir_with_parents(data_dir, 0700);
  g_mkdir_with_parents(cache_dir, 0700);
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);

  webkit_web_context_register_uri_scheme(web_context_, kScheme, &WindowHost::on_scheme_request,
                                         this, nullptr);
  // The page's module scripts are fetched in CORS mode; the scheme must take part in CORS.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  const auto choice = config::choose_compositing(
      std::getenv(std::string(config::kCompositingSwitch).c_str()), &display_gl_renderer);
  compositing_ = choice.compositing;
  std::fprintf(stderr, "[window] %s\n", choice.reason.c_str());

  set_default_icon(context_.assets);
  loop_ = g_main_loop_new(nullptr, FALSE);
}

WindowHost::~WindowHost() {
  for (auto& [label, window] : windows_) {
    g_signal_handlers_disconnect_by_data(window->window, window.get());
    g_signal_handlers_disconnect_by_data(window->content_manager, window.get());
    gtk_widget_destroy(GTK_WIDGET(window->window));
    g_object_unref(window->content_manager);
  }
  windows_.clear();
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

std::string WindowHost::page_origin() const {
#ifdef HALVORA_DEV_SERVER
  std::string origin(config::kDevServerUrl);
  if (origin.ends_with('/')) origin.pop_back();
  return origin;
#else
  return std::string(kScheme) + "://localhost";
#endif
}

std::string WindowHost::open_window(const WindowOptions& o) {
  if (o.label.empty()) return "a window needs a label";
  if (windows_.count(o.label) != 0) return "a window labelled '" + o.label + "' already exists";
  if (!o.url.starts_with('/') || o.url.starts_with("//")) {
    return "the window's address must be a path of the page's own origin: " + o.url;
  }

  auto window = std::make_unique<Window>();
  window->host = this;
  window->label = o.label;

  window->content_manager = webkit_user_content_manager_new();
  std::string script = config::bridge_script(scheme_transport(message_piece_bytes_));
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(window->content_manager, user_script);
  webkit_user_script_unref(user_script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  // No gesture takes the program's page back to an earlier document (a reload of it ends the
  // runs it drives); WebKit's default, set here so that it stays so.
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (compositing_ != config::Compositing::EngineDefault) {
    webkit_settings_set_hardware_acceleration_policy(
        settings, compositing_ == config::Compositing::Software
                      ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                      : WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  }
  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                              "user-content-manager", window->content_manager,
                                              "settings", settings, nullptr));
  g_object_unref(settings);

  window->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window->window, o.title.c_str());
  gtk_window_set_default_size(window->window, o.width, o.height);
  gtk_widget_set_size_request(GTK_WIDGET(window->view), o.min_width, o.min_height);
  gtk_window_set_decorated(window->window, o.decorations);
  gtk_window_set_resizable(window->window, o.resizable);
  if (o.center) gtk_window_set_position(window->window, GTK_WIN_POS_CENTER);
  if (o.maximized) gtk_window_maximize(window->window);
  gtk_window_set_focus_on_map(window->window, o.focus);
  gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));

  g_signal_connect(window->view, "decide-policy", G_CALLBACK(&WindowHost::on_decide_policy),
                   window.get());
  g_signal_connect(window->view, "button-press-event", G_CALLBACK(&WindowHost::on_button_press),
                   window.get());
  g_signal_connect(window->view, "load-changed", G_CALLBACK(&WindowHost::on_load_changed),
                   window.get());
  g_signal_connect(window->view, "context-menu", G_CALLBACK(&WindowHost::on_context_menu),
                   window.get());
  g_signal_connect(window->view, "web-process-terminated",
                   G_CALLBACK(&WindowHost::on_web_process_terminated), window.get());
  g_signal_connect(window->window, "destroy", G_CALLBACK(&WindowHost::on_window_destroyed),
                   window.get());

  std::string uri = page_origin() + o.url;
  webkit_web_view_load_uri(window->view, uri.c_str());
  gtk_widget_show_all(GTK_WIDGET(window->window));
  if (o.focus) gtk_window_present(window->window);

  windows_.emplace(o.label, std::move(window));
  return {};
}

WindowHost::Window* WindowHost::find_window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void WindowHost::run(const RunEventCallback& on_event) {
  on_event_ = on_event;
  if (!windows_.empty()) g_main_loop_run(loop_);
  if (on_event_) on_event_(RunEvent::Exit);
}

void WindowHost::close_all() {
  for (auto& [label, window] : windows_) gtk_window_close(window->window);
}

void WindowHost::close_main_from_page() {
  Window* main = find_window(std::string(context_.main_window->label));
  if (main == nullptr) return;
  webkit_web_view_evaluate_javascript(
      main->view, "window.__HALVORA_BRIDGE__.invoke('plugin:window|close', {});", -1, nullptr,
      nullptr, nullptr, nullptr, nullptr);
}

void WindowHost::evaluate_in_main_page(const std::string& script) {
  Window* main = find_window(std::string(context_.main_window->label));
  if (main == nullptr) return;
  auto done = [](GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value == nullptr) {
      std::fprintf(stderr, "[smoke] error=%s\n", error != nullptr ? error->message : "unknown");
      if (error != nullptr) g_error_free(error);
      return;
    }
    gchar* json = jsc_value_to_json(value, 0);
    std::fprintf(stderr, "[smoke] result=%s\n", json != nullptr ? json : "undefined");
    g_free(json);
    g_object_unref(value);
  };
  webkit_web_view_evaluate_javascript(main->view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      done, nullptr);
}

void WindowHost::on_window_destroyed(GtkWidget*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  WindowHost* self = window->host;
  // The main window's close is the program's leave, which takes every run off itself.
  if (window->label != self->context_.main_window->label)
    documents_gone(*window, "its window closed");
  g_signal_handlers_disconnect_by_data(window->content_manager, window);
  g_object_unref(window->content_manager);
  auto node = self->windows_.extract(window->label);  // frees the record when it leaves scope
  // The secondary windows (the communication log) cannot drive the program on their own: once
  // the main window is gone they close too, and the program ends with the last of them.
  if (node && node.key() == self->context_.main_window->label) self->close_all();
  if (self->windows_.empty() && !self->exit_requested_) {
    self->exit_requested_ = true;
    if (self->on_event_) self->on_event_(RunEvent::ExitRequested);
    g_main_loop_quit(self->loop_);
  }
}

gboolean WindowHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* window = static_cast<Window*>(data);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string address = uri != nullptr ? uri : "";
  auto kind = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION
                  ? config::NavigationKind::NewWindow
                  : config::NavigationKind::InView;
  switch (config::decide_navigation(address, kind,
                                    webkit_navigation_action_is_user_gesture(action) != FALSE,
                                    window->host->page_origin())) {
    case config::NavigationVerdict::Keep:
      return FALSE;
    case config::NavigationVerdict::OpenOutside:
      webkit_policy_decision_ignore(decision);
      if (std::error_code e = platform::open_with_desktop(address)) {
        std::fprintf(stderr, "[navigation] window=%s could not open %s outside: %s\n",
                     window->label.c_str(), address.c_str(), e.message().c_str());
      } else {
        std::fprintf(stderr, "[navigation] window=%s opened outside: %s\n", window->label.c_str(),
                     address.c_str());
      }
      return TRUE;
    case config::NavigationVerdict::Refuse:
      break;
  }
  webkit_policy_decision_ignore(decision);
  std::fprintf(stderr, "[navigation] window=%s refused: %s\n", window->label.c_str(),
               address.c_str());
  return TRUE;
}

void WindowHost::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // A new document will not send the rest of the old one's messages.
  if (event == WEBKIT_LOAD_STARTED) window->pieces.clear();
  // Until the new load commits the old document still runs (a load that fails leaves it);
  // from here on it is gone.
  if (event == WEBKIT_LOAD_COMMITTED) documents_gone(*window, "reloaded or navigated");
}

// The page is the program's whole interface: WebKit's own menu would offer Back, Forward, Stop
// and Reload, and a reload mid-run only throws the operator's run away. The page's own menus
// (the spectrum chart's) take the event first and never reach this.
gboolean WindowHost::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                     WebKitHitTestResult*, gpointer) {
  return TRUE;
}

void WindowHost::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                           gpointer data) {
  auto* window = static_cast<Window*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "its web process crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                        ? "its web process ran out of memory"
                        : "its web process was ended";
  std::fprintf(stderr, "[window] window=%s: %s\n", window->label.c_str(), why);
  documents_gone(*window, why);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // The page is the operator's only way into the program: bring it back rather than leave a
  // blank window, unless it died again right after the last time.
  constexpr gint64 kRevivalGapUs = 10'000'000;
  const gint64 now = g_get_monotonic_time();
  if (window->last_revival_us && now - *window->last_revival_us < kRevivalGapUs) {
    std::fprintf(stderr, "[window] window=%s: its page died again within 10 s; not reloaded\n",
                 window->label.c_str());
    return;
  }
  window->last_revival_us = now;
  std::fprintf(stderr, "[window] window=%s: reloading its page\n", window->label.c_str());
  webkit_web_view_reload(window->view);
}

void WindowHost::documents_gone(Window& window, const char* how) {
  for (const auto& document : window.documents) lib::page_document_gone(document, how);
  window.documents.clear();
}

gboolean WindowHost::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (event->type == GDK_BUTTON_PRESS) {
    window->last_press =
        Window::Press{static_cast<int>(event->button), event->x_root, event->y_root, event->time};
  }
  return FALSE;
}

void WindowHost::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WindowHost*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path != nullptr && (std::string_view(path) == kIpcPath || config::is_piece_path(path))) {
    self->handle_command_request(request, path);
    return;
  }
  std::string key = config::asset_key_for_request(path != nullptr ? path : "/");
  auto bytes = config::look_up_asset(self->context_.assets, key);
  if (!bytes) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file %s", key.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* body = new std::string(std::move(*bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
  std::string_view type = config::content_type_for(key);
  std::string mime(type.substr(0, type.find(';')));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

WindowHost::Window* WindowHost::find_window(WebKitWebView* view) {
  for (auto& [label, window] : windows_) {
    if (window->view == view) return window.get();
  }
  return nullptr;
}

void WindowHost::handle_command_request(WebKitURISchemeRequest* request, std::string_view path) {
  Window* window = find_window(webkit_uri_scheme_request_get_web_view(request));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (window == nullptr) {
    finish_with_status(request, 404, "no such window");
    return;
  }
  if (method == nullptr || std::string_view(method) != "POST") {
    finish_with_status(request, 405, "commands are posted");
    return;
  }
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin =
      headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* referer =
      headers != nullptr ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  const char* view_uri = webkit_web_view_get_uri(window->view);
  // Only the program's page may drive the program, never a frame of another origin inside it.
  if (!config::takes_commands_from(origin != nullptr ? origin : "",
                                   referer != nullptr ? referer : "",
                                   view_uri != nullptr ? view_uri : "", page_origin())) {
    std::fprintf(stderr, "[bridge] window=%s refused a command from origin %s, document %s\n",
                 window->label.c_str(), origin != nullptr ? origin : "(none)",
                 referer != nullptr ? referer : "(none)");
    finish_with_status(request, 403, "commands are accepted from the program's own page only");
    return;
  }
  std::optional<std::string> body = read_body(request);
  if (config::is_piece_path(path)) {
    // A refused piece is answered with its reason, which the page's call rejects with; its
    // message is dropped, so no later piece of it runs.
    const std::string origin_text = page_origin();
    const auto refuse = [&](int status, const std::string& why) {
      std::fprintf(stderr, "[bridge] window=%s refused a message piece: %s\n",
                   window->label.c_str(), why.c_str());
      finish_with_status(request, status, why.c_str(), origin_text.c_str());
    };
    const auto at = config::piece_address(path);
    if (!at) return refuse(400, "a message piece's address is not <id>/<offset>/<total>");
    if (!body) {
      window->pieces.drop(at->id);
      return refuse(413, "the bridge message exceeds 256 MiB");
    }
    auto outcome = window->pieces.take(*at, *body);
    switch (outcome.kind) {
      case config::MessagePieces::Outcome::Kind::more:
        finish_with_status(request, 200, "", origin_text.c_str());
        return;
      case config::MessagePieces::Outcome::Kind::refused:
        return refuse(400, outcome.text);
      case config::MessagePieces::Outcome::Kind::too_large:
        return refuse(413, outcome.text);
      case config::MessagePieces::Outcome::Kind::whole:
        *body = std::move(outcome.text);
        break;
    }
  }
  auto pending = std::make_shared<std::unique_ptr<PendingReply>>(
      std::make_unique<PendingReply>(request, page_origin()));
  lib::Responder responder([pending](bool resolved, std::string text) {
    std::unique_ptr<PendingReply> owned = std::move(*pending);
    owned->resolved = resolved;
    owned->text = std::move(text);
    g_main_context_invoke(nullptr, &PendingReply::deliver, owned.release());
  });
  if (!body) {
    responder.reject("the bridge message could not be read (or exceeds 256 MiB)");
    return;
  }
  handle_message(*window, *body, responder);
}

void WindowHost::handle_message(Window& window, const std::string& text,
                                const lib::Responder& responder) {
  models::RepeatedKeys repeated;
  auto message = lib::parse_args_text(text, &repeated);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    responder.reject("the bridge message must be {cmd, args}");
    return;
  }
  std::string name = message["cmd"].get<std::string>();
  // Taken out of the message rather than copied: a file's content travels in it.
  nlohmann::json args = nlohmann::json::object();
  if (auto given = message.find("args"); given != message.end()) args = std::move(*given);
  if (trace_commands_) {
    std::fprintf(stderr, "[bridge] window=%s command=%s\n", window.label.c_str(), name.c_str());
  }
  if (config::is_host_operation(name)) {
    if (!config::is_operation_granted(window.label, name)) {
      responder.reject(config::operation_denied_text(window.label, name));
      return;
    }
    run_host_operation(window, name, args, responder);
    return;
  }

  lib::CommandCall call{name, std::move(args), false, window.label, responder};
  call.repeated_keys = models::repeated_below(repeated, "args");
  if (auto doc = message.find("doc");
      doc != message.end() && doc->is_string() && config::is_document_id(doc->get<std::string>())) {
    call.document = window.label + ":" + doc->get<std::string>();
    window.documents.insert(call.document);
  }
  if (!dispatcher_.dispatch_app_command(std::move(call))) {
    responder.reject(lib::command_not_found_text(name));
  }
}

}  // namespace halvora::host
