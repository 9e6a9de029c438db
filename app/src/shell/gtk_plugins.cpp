/*
 * Carries out the page's plugin commands on GTK. run_shell_plugin picks a command by its exact
 * name and answers through `done`. Some commands answer at once: the clipboard, opening a URL,
 * window dragging and unknown names. Others answer later from a D-Bus or dialog callback:
 * revealing an item, the file chooser and the message dialog. ok_null and refused build the
 * replies. open_with_system and reveal_in_file_manager reuse open_uri and reveal_item for callers
 * that give no reply, so their outcome is dropped.
 */
#include "shell/gtk_plugins.hpp"

#include <gio/gio.h>

#include "commands/path_args.hpp"

namespace zorvik_app {

namespace {

using Done = std::function<void(InvokeReply)>;

// A successful reply whose value is JSON null.
InvokeReply ok_null() { return {true, nullptr}; }
// A failed reply whose value is the given text.
InvokeReply refused(std::string text) { return {false, std::move(text)}; }

// Gives an empty string when the key is absent or its value is not a string; a number gives ""
// too.
std::string string_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

InvokeReply open_uri(const std::string& uri) {
  GError* error = nullptr;
  // The reply text is GIO's error message when one is filled in, else a plain text that names the
  // URI.
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "cannot open " + uri;
    if (error) g_error_free(error);
    return refused(text);
  }
  return ok_null();
}

InvokeReply open_path(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  auto r = open_uri(uri);
  g_free(uri);
  g_object_unref(file);
  return r;
}

// Asks the file manager to show the item; when no file manager answers, opens its folder.
void reveal_item(const std::string& path, Done done) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri);
  g_free(uri);
  // A synchronous lookup on the calling thread. With no session bus, the parent folder is opened
  // at once instead.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Computed before the branch because both fallbacks, no bus and a failed call, open this folder.
  gchar* dir = g_path_get_dirname(path.c_str());
  std::string parent = dir;
  g_free(dir);
  if (!bus) {
    // g_variant_new never consumed the builder on this road, so its contents must be freed here.
    g_variant_builder_clear(&uris);
    done(open_path(parent));
    return;
  }
  // Carries `done` and the folder through the async call; the callback deletes it after answering.
  struct Call {
    Done done;
    std::string parent;
  };
  // ShowItems with the one URI and an empty startup id, with a 5000 ms timeout. Any error or
  // timeout, with its detail discarded, falls back to opening the parent folder.
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* call = static_cast<Call*>(data);
        GVariant* out = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
        if (out) {
          g_variant_unref(out);
          call->done(ok_null());
        } else {
          call->done(open_path(call->parent));
        }
        delete call;
      },
      new Call{std::move(done), parent});
  // Releases the reference that g_bus_get_sync returned; the callback gets the connection as
  // `source`.
  g_object_unref(bus);
}

// options is an object with title, directory (a folder chooser instead of a file one) and
// multiple. Any other options value gives an untitled single-file chooser.
void pick_folder(GtkWindow* parent, const nlohmann::json& args, Done done) {
  nlohmann::json options = args.value("options", nlohmann::json::object());
  std::string title = options.is_object() ? options.value("title", std::string()) : std::string();
  bool directory = options.is_object() && options.value("directory", false);
  bool multiple = options.is_object() && options.value("multiple", false);
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), parent,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  // Freed by the destroy notify when the handler goes away with the chooser.
  struct Pick {
    Done done;
    bool multiple;
  };
  g_signal_connect_data(
      chooser, "response",
      G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* pick = static_cast<Pick*>(data);
        // Cancel or closing the chooser leaves null, which is still an ok reply.
        nlohmann::ordered_json value = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
          auto paths = nlohmann::ordered_json::array();
          for (GSList* f = files; f; f = f->next) {
            paths.push_back(static_cast<char*>(f->data));
          }
          g_slist_free_full(files, g_free);
          // With multiple the value is always an array. Otherwise it is the first path, or null
          // when no path came back.
          if (pick->multiple) {
            value = paths;
          } else if (!paths.empty()) {
            value = paths[0];
          }
        }
        pick->done(InvokeReply{true, value});
        // Drops the reference from gtk_file_chooser_native_new, so the chooser, and with it
        // `pick`, may be gone after this line.
        g_object_unref(dialog);
      }),
      new Pick{std::move(done), multiple}, [](gpointer d, GClosure*) { delete static_cast<Pick*>(d); },
      GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void message_dialog(GtkWindow* parent, const nlohmann::json& args, Done done) {
  std::string kind = string_arg(args, "kind");
  // "error" or "warning" picks that message type; any other kind, or none, gives info.
  GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  std::string ok = "Ok", cancel;
  auto buttons = args.value("buttons", nlohmann::json());
  // Accepts {"OkCancelCustom": [ok, cancel]} with exactly two entries, where a non-string entry
  // falls back to "Ok" or "Cancel". The string "OkCancel" adds a plain Cancel; anything else
  // leaves a lone Ok.
  if (buttons.is_object() && buttons.contains("OkCancelCustom") && buttons["OkCancelCustom"].is_array() &&
      buttons["OkCancelCustom"].size() == 2) {
    ok = buttons["OkCancelCustom"][0].is_string() ? buttons["OkCancelCustom"][0].get<std::string>() : "Ok";
    cancel = buttons["OkCancelCustom"][1].is_string() ? buttons["OkCancelCustom"][1].get<std::string>() : "Cancel";
  } else if (buttons.is_string() && buttons.get<std::string>() == "OkCancel") {
    cancel = "Cancel";
  }
  // Title and message go through "%s", so a percent sign in them is shown as written.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                             string_arg(args, "title").c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", string_arg(args, "message").c_str());
  // A name without a blank (a path, a long project name) breaks where it must: the labels
  // wrap at their usual width instead of widening the dialog past the screen.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* l = labels; l; l = l->next) {
    if (GTK_IS_LABEL(l->data)) gtk_label_set_line_wrap_mode(GTK_LABEL(l->data), PANGO_WRAP_WORD_CHAR);
  }
  g_list_free(labels);
  // Cancel is added first, so it stands before OK in the button row.
  if (!cancel.empty()) gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), ok.c_str(), GTK_RESPONSE_OK);
  // Return answers the button that has the focus, at first the safe one: Cancel where there
  // is one (the confirmation of a deletion), else OK. Tab moves on to OK.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), cancel.empty() ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
  // The dialog takes the keyboard once it is on the screen; without a window manager nothing
  // else would move it from the window under it.
  g_signal_connect(dialog, "map-event", G_CALLBACK(+[](GtkWidget* d, GdkEvent*, gpointer) -> gboolean {
                     gtk_window_present(GTK_WINDOW(d));
                     return FALSE;
                   }),
                   nullptr);
  // The labels are copied into the callback's data because the reply is the chosen button's text.
  struct Ask {
    Done done;
    std::string ok, cancel;
  };
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* ask = static_cast<Ask*>(data);
        // OK gives the ok label. Anything else (Cancel, Escape, closing the window) gives the
        // cancel label, or the ok label when there is no Cancel. For example, "OkCancel" followed
        // by Escape replies "Cancel".
        std::string answer = response == GTK_RESPONSE_OK ? ask->ok : (ask->cancel.empty() ? ask->ok : ask->cancel);
        ask->done(InvokeReply{true, answer});
        // Without a window manager that hands the focus back, the window under the dialog
        // would keep no keyboard focus until it is clicked.
        GtkWindow* under = gtk_window_get_transient_for(GTK_WINDOW(d));
        // The parent is read before this line, since the dialog is gone afterwards; `ask` is not
        // touched after it either.
        gtk_widget_destroy(GTK_WIDGET(d));
        if (under) gtk_window_present(under);
      }),
      new Ask{std::move(done), ok, cancel}, [](gpointer d, GClosure*) { delete static_cast<Ask*>(d); },
      GConnectFlags(0));
  // Returns at once; the answer comes only from the response handler.
  gtk_widget_show(dialog);
}

}  // namespace

void run_shell_plugin(GtkWindow* parent, const std::string& command, const nlohmann::json& args, Done done) {
  if (command == "plugin:clipboard-manager|write_text") {
    std::string text = string_arg(args, "text");
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), static_cast<gint>(text.size()));
    done(ok_null());
  } else if (command == "plugin:opener|open_url") {
    done(open_uri(string_arg(args, "url")));
  } else if (command == "plugin:opener|reveal_item_in_dir") {
    // The path must exist, as any kind of entry; otherwise the reply carries command_error_json's
    // error.
    auto item = existing_path(string_arg(args, "path"), PathKind::kAny);
    if (!item) {
      done(InvokeReply{false, command_error_json(item.error())});
    } else {
      reveal_item(item->string(), std::move(done));
    }
  } else if (command == "plugin:dialog|open") {
    pick_folder(parent, args, std::move(done));
  } else if (command == "plugin:dialog|message") {
    message_dialog(parent, args, std::move(done));
  } else if (command == "plugin:window|start_dragging") {
    // Accepted with an ok reply and no action.
    done(ok_null());
  } else {
    done(refused(unknown_command_text(command)));
  }
}

}  // namespace zorvik_app

namespace zorvik_app {

// Fire and forget: a failure to open is dropped silently.
void open_with_system(const std::string& uri) { (void)open_uri(uri); }

void reveal_in_file_manager(const std::string& path) {
  // The empty callback discards the reply of either road.
  reveal_item(path, [](InvokeReply) {});
}

}  // namespace zorvik_app
