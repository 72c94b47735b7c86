// The host's own window, web-view and dialog operations that the page calls by reserved name.
// The grant has been checked before any of these runs.
#include <string>

#include "host/file_dialogs.hpp"
#include "host/window_host.hpp"
#include "host/window_record.hpp"

namespace halvora::host {

namespace {

constexpr const char* kNull = "null";

std::string text_field(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int int_field(const nlohmann::json& args, const char* key, int fallback) {
  auto it = args.find(key);
  return it != args.end() && it->is_number() ? it->get<int>() : fallback;
}

bool bool_field(const nlohmann::json& args, const char* key, bool fallback) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace

void WindowHost::run_host_operation(Window& caller, const std::string& name,
                                    const nlohmann::json& args, const lib::Responder& responder) {
  // Window operations act on the calling window unless `label` names another one.
  Window* target = &caller;
  if (std::string label = text_field(args, "label"); !label.empty()) {
    if (name == "plugin:window|exists") {
      responder.resolve(find_window(label) != nullptr ? "true" : "false");
      return;
    }
    if (name != "plugin:webview|create_window") {
      target = find_window(label);
      if (target == nullptr) {
        responder.reject("no window labelled '" + label + "'");
        return;
      }
    }
  }
  GtkWindow* window = target->window;

  if (name == "plugin:window|minimize") {
    gtk_window_iconify(window);
  } else if (name == "plugin:window|toggle_maximize") {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
  } else if (name == "plugin:window|is_maximized") {
    responder.resolve(gtk_window_is_maximized(window) ? "true" : "false");
    return;
  } else if (name == "plugin:window|close") {
    // Goes through the window system's close, so the window leaves after this answer.
    gtk_window_close(window);
  } else if (name == "plugin:window|start_dragging") {
    if (!target->last_press) {
      responder.reject("no pointer press to drag the window with");
      return;
    }
    const auto& press = *target->last_press;
    gtk_window_begin_move_drag(window, press.button, static_cast<int>(press.x_root),
                               static_cast<int>(press.y_root), press.time);
  } else if (name == "plugin:window|exists") {
    responder.resolve("true");  // the calling window itself
    return;
  } else if (name == "plugin:window|unminimize") {
    gtk_window_deiconify(window);
  } else if (name == "plugin:window|show") {
    gtk_widget_show(GTK_WIDGET(window));
  } else if (name == "plugin:window|set_focus") {
    gtk_window_present(window);
  } else if (name == "plugin:webview|create_window") {
    WindowOptions options;
    options.label = text_field(args, "label");
    options.url = text_field(args, "url");
    options.title = text_field(args, "title");
    options.width = int_field(args, "width", options.width);
    options.height = int_field(args, "height", options.height);
    options.min_width = int_field(args, "minWidth", 0);
    options.min_height = int_field(args, "minHeight", 0);
    options.center = bool_field(args, "center", true);
    options.resizable = bool_field(args, "resizable", true);
    options.decorations = bool_field(args, "decorations", true);
    options.focus = bool_field(args, "focus", true);
    if (std::string failure = open_window(options); !failure.empty()) {
      responder.reject(failure);
      return;
    }
  } else if (name == "plugin:dialog|open") {
    show_open_dialog(window, args, responder);
    return;
  } else if (name == "plugin:dialog|save") {
    show_save_dialog(window, args, responder);
    return;
  } else {
    responder.reject("the host does not offer " + name);
    return;
  }
  responder.resolve(kNull);
}

}  // namespace halvora::host
