#pragma once
// The shell commands the pages use ("plugin:{module}|{command}"), on GTK and GIO:
//   clipboard-manager|write_text {text}                  → null
//   opener|open_url {url}                                 → null (system default handler)
//   opener|reveal_item_in_dir {path}                      → null (file manager over D-Bus,
//                                                           else the parent folder is opened)
//   dialog|open {options: {directory, multiple, title}}   → path, list of paths, or null
//   dialog|message {title, message, kind, buttons}        → the label of the button pressed
//   window|start_dragging                                 → null
// The caller has checked the capability. Main thread; `done` is called once, on the main
// thread, possibly after the call returned (dialogs). A granted command that is not
// implemented here is answered "Command {} not found".
#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "commands/dispatcher.hpp"

namespace zorvik_app {

void run_shell_plugin(GtkWindow* parent, const std::string& command, const nlohmann::json& args,
                      std::function<void(InvokeReply)> done);

}  // namespace zorvik_app
