#pragma once
// The shell commands the pages use ("plugin:{module}|{command}"), on GTK and GIO:
//   clipboard-manager|write_text {text}                  → null
//   opener|open_url {url}                                 → null (system default handler)
//   opener|reveal_item_in_dir {path}                      → null (file manager over D-Bus,
//                                                           else the parent folder is opened;
//                                                           a project's "~/..." as project_folder),
//                                                           or {code: "dir_not_found", detail:
//                                                           path} when nothing is there
//                                                           (existing_path)
//   dialog|open {options: {directory, multiple, title}}   → path, list of paths, or null
//   dialog|message {title, message, kind, buttons}        → the label of the button pressed
//                                                           (the dialog takes the keyboard;
//                                                           Return answers Cancel where there
//                                                           is one, Tab moves on to OK)
//   window|start_dragging                                 → null
// The caller has checked the capability. Main thread; `done` is called once, on the main
// thread, possibly after the call returned (dialogs). A granted command that is not
// implemented here is answered "Command {} not found".
#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "commands/dispatcher.hpp"

namespace zorvik_app {

// The opener for the tray: `uri` to the system's default handler as one argument; the item
// `path` shown in the file manager (org.freedesktop.FileManager1.ShowItems), else its parent
// folder opened. Failures are dropped. Main thread.
void open_with_system(const std::string& uri);
void reveal_in_file_manager(const std::string& path);

void run_shell_plugin(GtkWindow* parent, const std::string& command, const nlohmann::json& args,
                      std::function<void(InvokeReply)> done);

}  // namespace zorvik_app
