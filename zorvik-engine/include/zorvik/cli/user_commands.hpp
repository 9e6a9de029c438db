#pragma once
// The user's own check and update commands of a tool (check_cmd and update_cmd of its user
// entry): the command is the user's shell text and runs as such through "/bin/sh -c" with
// the login PATH and the proxy variables, its output streamed into the tool's action log.
//
// Both kinds first mark the tool busy (ActionMark; a check is not listed among the running
// actions), so a run is refused with "action_in_progress" while an action, an update or a
// check of the same tool runs, and no two runs share the tool's action log. Then the
// command's program word is looked for on the login PATH (shell keywords and commands
// without a program word skip the check); a program that is not found is refused with
// "command_not_found" or "command_off_path", and that refusal is recorded in the action
// log. An update command waits in the queue of its tool's package manager; a check command
// does not. A successful check whose output names a version records it as the tool's
// latest; a successful update refreshes the tool's version and awaits a rescan. The caller
// keeps the engine alive until it returns.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "zorvik/cli/action_runner.hpp"

namespace zorvik {

class Engine;

enum class UserCommandKind { check, update };
std::string_view to_word(UserCommandKind kind);  // "check", "update"

// The first word of `command` that is not a leading NAME=value assignment, without
// surrounding quote characters; none when there is no such word or it is empty.
std::optional<std::string> command_program_word(std::string_view command);

// True for the words whose commands are not checked ("cd", "export", "(", ...).
bool is_shell_keyword(std::string_view word);

// Whether the program word names a regular file (following links): a word with "/" as a
// path ("~/" meaning HOME), else in a folder of `path_list`. Execute permission is not
// examined.
bool find_on_path(std::string_view word, std::string_view path_list);

// stdout, then, when stderr is not blank, a "\n" if needed and stderr (both decoded
// lossily).
std::string combined_output(std::string_view out, std::string_view err);

// The first line of `text`, trimmed, cut to 120 characters.
std::string summary_line(std::string_view text);

// Runs the user command of `kind` of the tool `key`. Returns the version found by a check,
// else the summary line of the output.
boost::asio::awaitable<Result<std::string, CliActionError>> run_user_command(Engine& engine,
                                                                           boost::asio::thread_pool& blocking,
                                                                           std::string key, UserCommandKind kind);

}  // namespace zorvik
