/*
 * Decides whether a window's page may call a shell command, using a fixed table of module grants
 * that expand to full "plugin:{module}|{command}" names. grants_for scans that table for one name
 * and yields one grant per window bit the row sets, plus a second, scoped grant for open_url.
 * granted_commands lists the distinct names in table order. check_shell_call ties these together:
 * it matches each grant's window pattern against the label with glob_match, and for open_url it
 * then tests the url argument against the collected URL scopes.
 */
#include "config/capability.hpp"

#include <algorithm>

namespace zorvik_app {
namespace {

// Window bit flags: rows are tested with "&", so kBoth (kMain | kSettings) makes a row yield one
// grant for each window.
constexpr int kBoth = 3, kMain = 1, kSettings = 2;

struct ModuleGrant {
  std::string_view module;
  int windows;
  std::vector<std::string_view> commands;
};

// The resolved grants: 94 commands for both windows, 22 for "main", 1 for "settings".
const std::vector<ModuleGrant>& grant_table() {
  // A function-local static, so the table is built once on first call. The string_view members
  // point at string literals, so they stay valid for the program's life. A module may appear in
  // several rows with different window sets, as "window" does.
  static const std::vector<ModuleGrant> table = {
      {"app", kBoth,
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "version", "shell_version"}},
      {"clipboard-manager", kBoth, {"write_text"}},
      {"event", kBoth, {"emit", "emit_to", "listen", "unlisten"}},
      {"image", kBoth, {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", kBoth,
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"path", kBoth,
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", kBoth, {"close"}},
      {"tray", kBoth,
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", kBoth, {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", kBoth,
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "start_dragging", "theme", "title"}},
      {"dialog", kMain, {"message", "open"}},
      {"notification", kMain,
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
        "register_listener", "remove_active", "remove_listener", "request_permission", "show"}},
      {"opener", kMain, {"open_url", "reveal_item_in_dir"}},
      {"window", kMain, {"set_focus"}},
      {"window", kSettings, {"set_title"}},
  };
  return table;
}

// Command scope 1: what "open_url" from "main" may open besides the module's global scope.
const UrlScope kOpenUrlScope1{{"http://**", "https://**"}, {}};
const UrlScope kOpenerGlobalScope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};

}  // namespace

// Compares the command against every row's full name and adds grants for each match. For example,
// "plugin:app|version" yields {"main"} and {"settings"}, both unscoped, while
// "plugin:window|set_focus" yields only {"main"}.
std::vector<CommandGrant> grants_for(std::string_view command) {
  std::vector<CommandGrant> out;
  for (const auto& m : grant_table()) {
    for (auto name : m.commands) {
      if (command != "plugin:" + std::string(m.module) + "|" + std::string(name)) continue;
      if (m.windows & kMain) out.push_back({"main", std::nullopt});
      if (m.windows & kSettings) out.push_back({"settings", std::nullopt});
    }
  }
  // open_url carries a second grant for "main" with the URL scope of http and https.
  if (command == "plugin:opener|open_url") out.push_back({"main", 1});
  return out;
}

// The linear find keeps each name once, at the position where it first appears, so a name listed
// in two rows is not repeated.
std::vector<std::string> granted_commands() {
  std::vector<std::string> out;
  for (const auto& m : grant_table()) {
    for (auto name : m.commands) {
      std::string full = "plugin:" + std::string(m.module) + "|" + std::string(name);
      if (std::find(out.begin(), out.end(), full) == out.end()) out.push_back(full);
    }
  }
  return out;
}

// Recursive matcher. "**" is tested before "*", so two stars form one token that tries every split
// of the text, the empty rest included. A single "*" also tries each split but stops at the first
// "/", because it cannot consume one. For example, "a*c" matches "abc" but not "a/c".
bool glob_match(std::string_view p, std::string_view t) {
  if (p.empty()) return t.empty();
  if (p.substr(0, 2) == "**") {
    for (size_t i = 0; i <= t.size(); ++i) {
      if (glob_match(p.substr(2), t.substr(i))) return true;
    }
    return false;
  }
  if (p[0] == '*') {
    for (size_t i = 0; i <= t.size(); ++i) {
      if (glob_match(p.substr(1), t.substr(i))) return true;
      if (i < t.size() && t[i] == '/') return false;
    }
    return false;
  }
  if (t.empty()) return false;
  // "?" fails only on "/" and matches any other character; every other pattern character must
  // equal the text character.
  if (p[0] == '?' ? t[0] == '/' : p[0] != t[0]) return false;
  return glob_match(p.substr(1), t.substr(1));
}

// Names without the "plugin:" prefix and a "|" are refused before any table lookup. A call is
// granted when any grant's window pattern matches the label.
std::optional<std::string> check_shell_call(std::string_view label, std::string_view command,
                                            const nlohmann::json& args) {
  std::string refused = std::string(command) + " not allowed on window \"" + std::string(label) + "\"";
  if (command.rfind("plugin:", 0) != 0 || command.find('|') == std::string_view::npos) return refused;
  std::vector<const UrlScope*> scopes;
  bool granted = false;
  for (const auto& g : grants_for(command)) {
    if (!glob_match(g.window, label)) continue;
    granted = true;
    if (g.scope == 1) scopes.push_back(&kOpenUrlScope1);
  }
  if (!granted) return refused;
  // Only open_url looks at its arguments; every other granted command passes here.
  if (command != "plugin:opener|open_url") return std::nullopt;

  scopes.push_back(&kOpenerGlobalScope);
  // The url must be a string member of an object; a missing url, one of another type, or
  // non-object args all give the "needs a url" refusal.
  const auto* url = args.is_object() && args.contains("url") && args["url"].is_string()
                        ? args["url"].get_ptr<const std::string*>()
                        : nullptr;
  if (!url) return std::string("open_url needs a url");
  bool allowed = false;
  for (const auto* s : scopes) {
    for (const auto& d : s->deny) {
      if (glob_match(d, *url)) return "url not allowed by the scope: " + *url;
    }
    for (const auto& a : s->allow) allowed = allowed || glob_match(a, *url);
  }
  if (!allowed) return "url not allowed by the scope: " + *url;
  return std::nullopt;
}

}  // namespace zorvik_app
