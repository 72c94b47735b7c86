#include "host/window_host.hpp"

#include <cstdio>
#include <cstdlib>

#include "config/bridge_script.hpp"
#include "config/permissions.hpp"
#include "host/window_record.hpp"

namespace halvora::host {

namespace {

constexpr const char* kScheme = "halvora";
constexpr const char* kMessageHandler = "halvora";

// The page posts its message as text and reads the answer as text, so both directions carry
// exactly the JSON the dispatcher speaks.
constexpr std::string_view kWebKitTransport =
    "function (message) { return window.webkit.messageHandlers.halvora.postMessage(message); }";

std::string envelope(bool resolved, const std::string& text) {
  if (resolved) return "{\"resolved\":" + text + "}";
  return nlohmann::json{{"rejected", text}}.dump();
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

}  // namespace

// A reply to the page that may be completed from a worker thread: the completion is moved to
// the main thread before it touches WebKit.
struct WindowHost::PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js_context;
  std::string text;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), js_context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js_context);
  }

  static gboolean deliver(gpointer data) {
    std::unique_ptr<PendingReply> self(static_cast<PendingReply*>(data));
    JSCValue* value = jsc_value_new_string(self->js_context, self->text.c_str());
    webkit_script_message_reply_return_value(self->reply, value);
    g_object_unref(value);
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
    : context_(context), dispatcher_(dispatcher) {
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

bool WindowHost::shows_own_page(Window& window) const {
  const char* uri = webkit_web_view_get_uri(window.view);
  return uri != nullptr && std::string_view(uri).starts_with(page_origin() + "/");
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
  std::string script = config::bridge_script(kWebKitTransport);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(window->content_manager, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(window->content_manager,
                                                                         kMessageHandler, nullptr);
  g_signal_connect(window->content_manager,
                   (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(&WindowHost::on_script_message), window.get());

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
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

  g_signal_connect(window->view, "button-press-event", G_CALLBACK(&WindowHost::on_button_press),
                   window.get());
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
                                      static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, done, nullptr);
}

void WindowHost::on_window_destroyed(GtkWidget*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  WindowHost* self = window->host;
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

gboolean WindowHost::on_script_message(WebKitUserContentManager*, JSCValue* message,
                                       WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<Window*>(data);
  auto pending = std::make_shared<std::unique_ptr<PendingReply>>(
      std::make_unique<PendingReply>(reply, jsc_value_get_context(message)));
  lib::Responder responder([pending](bool resolved, std::string text) {
    std::unique_ptr<PendingReply> owned = std::move(*pending);
    owned->text = envelope(resolved, text);
    g_main_context_invoke(nullptr, &PendingReply::deliver, owned.release());
  });
  if (!jsc_value_is_string(message)) {
    responder.reject("the bridge message must be JSON text");
    return TRUE;
  }
  gchar* text = jsc_value_to_string(message);
  window->host->handle_message(*window, text, responder);
  g_free(text);
  return TRUE;
}

void WindowHost::handle_message(Window& window, const std::string& text,
                                const lib::Responder& responder) {
  auto message = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    responder.reject("the bridge message must be {cmd, args}");
    return;
  }
  std::string name = message["cmd"].get<std::string>();
  nlohmann::json args = message.value("args", nlohmann::json::object());
  if (trace_commands_) {
    std::fprintf(stderr, "[bridge] window=%s command=%s\n", window.label.c_str(), name.c_str());
  }
  // Commands are taken from the program's own page only, never from a page it navigated to.
  if (!shows_own_page(window)) {
    responder.reject("commands are accepted from the program's own page only");
    return;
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
  if (!dispatcher_.dispatch_app_command(std::move(call))) {
    responder.reject(lib::command_not_found_text(name));
  }
}

}  // namespace halvora::host
