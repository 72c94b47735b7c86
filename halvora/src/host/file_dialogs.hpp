#pragma once
// The page's open and save dialogs, shown with the desktop's own file chooser.
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "lib/command_call.hpp"

namespace halvora::host {

// {title?, directory, multiple, defaultPath?, filters?} -> path, list of paths, or null.
void show_open_dialog(GtkWindow* parent, const nlohmann::json& args, lib::Responder responder);

// {title?, defaultPath?, filters?} -> path or null.
void show_save_dialog(GtkWindow* parent, const nlohmann::json& args, lib::Responder responder);

}  // namespace halvora::host
