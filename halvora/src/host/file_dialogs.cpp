#include "host/file_dialogs.hpp"

#include <string>

namespace halvora::host {

namespace {

struct DialogCall {
  GtkFileChooserNative* dialog;
  lib::Responder responder;
  bool multiple;
};

std::string text_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool bool_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

void add_filters(GtkFileChooser* chooser, const nlohmann::json& args) {
  auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return;
  for (const auto& entry : *it) {
    if (!entry.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    std::string name = text_arg(entry, "name");
    gtk_file_filter_set_name(filter, name.c_str());
    if (auto ext = entry.find("extensions"); ext != entry.end() && ext->is_array()) {
      for (const auto& e : *ext) {
        if (!e.is_string()) continue;
        std::string extension = e.get<std::string>();
        std::string pattern = extension == "*" ? "*" : "*." + extension;
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// A folder opens the dialog there; a file path also proposes its name when saving.
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
  if (path.empty()) return;
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  gchar* folder = g_path_get_dirname(path.c_str());
  gchar* name = g_path_get_basename(path.c_str());
  if (g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder);
  if (saving) gtk_file_chooser_set_current_name(chooser, name);
  g_free(folder);
  g_free(name);
}

// Only real local paths are answered; a choice without one counts as no choice, so the caller
// never receives a made-up path.
nlohmann::json chosen_paths(GtkFileChooser* chooser, bool multiple) {
  nlohmann::json paths = nlohmann::json::array();
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* f = files; f != nullptr; f = f->next) {
    if (gchar* path = g_file_get_path(G_FILE(f->data))) {
      paths.push_back(path);
      g_free(path);
    }
  }
  g_slist_free_full(files, g_object_unref);
  if (paths.empty()) return nullptr;
  return multiple ? paths : paths.front();
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* call = static_cast<DialogCall*>(data);
  nlohmann::json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT)
    answer = chosen_paths(GTK_FILE_CHOOSER(dialog), call->multiple);
  call->responder.resolve(answer.dump());
  g_object_unref(call->dialog);
  delete call;
}

void show(GtkWindow* parent, GtkFileChooserAction action, const nlohmann::json& args,
          lib::Responder responder, bool multiple) {
  std::string title = text_arg(args, "title");
  bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), parent, action, saving ? "_Save" : "_Open", nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, args);
  apply_default_path(chooser, text_arg(args, "defaultPath"), saving);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* call = new DialogCall{dialog, std::move(responder), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

void show_open_dialog(GtkWindow* parent, const nlohmann::json& args, lib::Responder responder) {
  bool directory = bool_arg(args, "directory");
  show(parent, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
       args, std::move(responder), bool_arg(args, "multiple"));
}

void show_save_dialog(GtkWindow* parent, const nlohmann::json& args, lib::Responder responder) {
  show(parent, GTK_FILE_CHOOSER_ACTION_SAVE, args, std::move(responder), false);
}

}  // namespace halvora::host
