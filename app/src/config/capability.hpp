#pragma once
// Capability: which built-in shell command ("plugin:{module}|{command}") the pages of each
// window may call, and the URL scopes of "plugin:opener|open_url".
//
// The grants are constant data; check_shell_call() is the one gate the window shell applies
// to every shell command before running it. The program's own invoke commands (names
// without "plugin:") are not shell commands: both windows may call all of them. Pure; any
// thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorvik_app {

struct CommandGrant {
  std::string window;        // label pattern (a glob; here always a plain label)
  std::optional<int> scope;  // command scope number, if any
};

struct UrlScope {
  std::vector<std::string> allow;  // "url" patterns
  std::vector<std::string> deny;
};

// The grants of one full command name (empty when no window may call it).
std::vector<CommandGrant> grants_for(std::string_view command);
// Every granted command name, in table order.
std::vector<std::string> granted_commands();

// Glob match of a text against a pattern: "**" matches any run of characters, "*" any run
// without "/", "?" one character other than "/"; everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether the page of window `label` may call the shell command `command` with `args`.
// Commands with a URL scope ("open_url") also need args.url to match an allow pattern of
// a scope that applies and no deny pattern. On refusal, the text the page is rejected with.
std::optional<std::string> check_shell_call(std::string_view label, std::string_view command,
                                            const nlohmann::json& args);

}  // namespace zorvik_app
