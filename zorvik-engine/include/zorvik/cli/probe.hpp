#pragma once
// Probes: what the tool scan and the help view learn by running a program (or another
// program on it) under a short time limit.
//
// Every probe child is started by the process layer (process.hpp): a process group of its
// own, standard input from /dev/null, the program's own environment with the caller's
// additions; when the limit passes, the whole group is killed with SIGKILL. All probes but
// the code-signature one give the child the login shell's PATH. Output is decoded as UTF-8
// with invalid sequences replaced; no probe fails on its encoding.
//
// The coroutines run on the run time and never block a thread while a child runs, except
// is_mach_o_file, which reads 4 bytes with a plain read. Nothing is kept between calls.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zorvik/cli/install_scan.hpp"
#include "zorvik/cli/state.hpp"
#include "zorvik/process.hpp"
#include "zorvik/result.hpp"

namespace zorvik {

// Limits of the probes, per child.
inline constexpr std::chrono::seconds kVersionProbeLimit{2};
inline constexpr std::chrono::seconds kCodesignProbeLimit{2};
inline constexpr std::chrono::seconds kHelpProbeLimit{3};
inline constexpr std::chrono::seconds kNpmRootLimit{8};
inline constexpr std::chrono::seconds kCargoListLimit{10};
inline constexpr std::chrono::seconds kGoVersionLimit{4};

// The result of run_probe_command.
struct ProbeOutcome {
  enum class Kind { finished, timed_out, failed };
  Kind kind = Kind::failed;
  // finished: exit_code is absent when a signal ended the child; success is exit code 0.
  std::optional<int> exit_code;
  bool success = false;
  std::string out;  // raw bytes of standard output
  std::string err;  // raw bytes of standard error
  // failed: the system's message.
  std::string error;
};

// Runs `command` until it has exited and closed both output streams, or until `limit`
// (then its group is killed and the outcome is timed_out). A child that cannot be started
// gives failed.
boost::asio::awaitable<ProbeOutcome> run_probe_command(ProcessSpec command, std::chrono::seconds limit);

// Runs `program` (looked up on `login_path`) with `args` and PATH = `login_path`; its
// standard output, decoded lossily and untrimmed, when it exited with 0; nothing
// otherwise (other exit, signal, time-out, failed start). Standard error is never used.
boost::asio::awaitable<std::optional<std::string>> run_with_login_path(std::string program,
                                                                       std::vector<std::string> args,
                                                                       std::string login_path,
                                                                       std::chrono::seconds limit);

// The programs of `cargo install --list`: a header "name vVERSION:" (everything after the
// first " v" up to the final colon is the version) opens a package; indented lines under it
// are its programs. A later program of the same name replaces an earlier one.
BinMap parse_cargo_install_list(std::string_view text);

// The version token of program output: the first version word of the first line
// (version_tokens: without its leading lower-case "v"s and trailing "," ";" ":" ")", it is
// non-empty, holds a ".", begins with an ASCII digit, is at most 24 bytes long and holds no
// control character).
std::optional<std::string> extract_version_token(std::string_view text);

// Runs the program with "--version", then "-V" (PATH = login_path and
// JAVA_TOOL_OPTIONS=-Djava.awt.headless=true), `limit` per attempt. A non-zero exit or an
// output without a version token tries the next form; a time-out or failed start ends the
// probe without a version.
boost::asio::awaitable<std::optional<std::string>> probe_version(std::string path, std::string login_path,
                                                                 std::chrono::seconds limit);

// True when the file begins with a Mach-O or universal-binary magic number (either byte
// order); false when it cannot be read or is shorter than 4 bytes.
bool is_mach_o_file(const std::string& path);

// Reads a code signature out of `codesign -dv --verbose=2` output (stdout then stderr):
// "Authority=" gives true; "code object is not signed at all" or "Signature=adhoc" false;
// anything else nothing.
std::optional<bool> code_signature_from_output(std::string_view text);

// The signature task of the scan: (index, code_signed). Files that are not Mach-O are never
// handed to codesign (absent); a time-out or failed start gives absent.
boost::asio::awaitable<std::pair<size_t, std::optional<bool>>> probe_code_signature(std::string path, size_t index);

// Error codes of fetch_tool_help.
inline constexpr const char* kToolNotFound = "tool_not_found";
inline constexpr const char* kToolNoBinary = "tool_no_binary";
inline constexpr const char* kHelpUnavailable = "help_unavailable";

// Whether a help attempt's text reads like help: some line holds "  " or ": ".
bool looks_like_help(std::string_view text);

// The help text of the catalog tool under `key`: its program run with "--help", "-h", then
// "help" (3 s each, login PATH); the first attempt that finishes (whatever its exit status)
// with a text that looks like help gives stdout + "\n" + stderr. Errors (code only):
// "tool_not_found", "tool_no_binary" (empty path; nothing runs), "help_unavailable".
// Never changes the catalog.
boost::asio::awaitable<Result<std::string>> fetch_tool_help(CliState& catalog, std::string key);

}  // namespace zorvik
