/*
 * Runs a tool's executable to learn facts about it, and parses what the tool prints.
 * run_probe_command turns the raw result of run_process into a ProbeOutcome, and every probe here
 * goes through it. probe_version and fetch_tool_help each try several argument forms in turn, each
 * as a separate process. Each run gets PATH set to the login shell's PATH plus a headless Java
 * option. extract_version_token, parse_cargo_install_list, code_signature_from_output and
 * looks_like_help only inspect text, so they can be tested without running anything.
 */
#include "zorvik/cli/probe.hpp"

#include <array>
#include <filesystem>
#include <cstring>

#include "cli/scan_util.hpp"
#include "cli/text_util.hpp"
#include "platform/small_file.hpp"
#include "zorvik/cli/latest_output.hpp"
#include "zorvik/shell_env.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {
namespace asio = boost::asio;
using namespace cli_text;

namespace {

// Java programs otherwise may open a window (or a Dock icon) just to print a version.
const std::pair<std::string, std::string> kHeadlessJava{"JAVA_TOOL_OPTIONS", "-Djava.awt.headless=true"};

// Builds a one-argument call of the tool at `path`. The environment it sets holds only PATH, taken
// from the login shell, and the headless Java option.
ProcessSpec tool_command(const std::string& path, std::string arg, const std::string& login_path) {
  return ProcessSpec{.program = path, .args = {std::move(arg)}, .env = {{"PATH", login_path}, kHeadlessJava}};
}

}  // namespace

// Sorts the result into one of three outcomes. If the start fails, kind keeps its default and
// `error` holds the detail. If the limit passes, the kind is timed_out and no output is kept.
// Otherwise the kind is finished, with output and the success flag.
asio::awaitable<ProbeOutcome> run_probe_command(ProcessSpec command, std::chrono::seconds limit) {
  auto ran = co_await run_process(std::move(command), limit);
  ProbeOutcome outcome;
  if (!ran) {
    outcome.error = ran.error().detail;
    co_return outcome;
  }
  if (ran->timed_out) {
    outcome.kind = ProbeOutcome::Kind::timed_out;
    co_return outcome;
  }
  outcome.kind = ProbeOutcome::Kind::finished;
  // A process killed by a signal has no meaningful exit status, so exit_code stays empty in that
  // case.
  if (ran->signal == 0) outcome.exit_code = ran->exit_code;
  outcome.success = ran->success();
  outcome.out = std::move(ran->out);
  outcome.err = std::move(ran->err);
  co_return outcome;
}

// Looks up `program` on the login PATH, not the current one. A program that is not found, does not
// finish, or exits unsuccessfully gives nullopt. Otherwise the result is stdout decoded lossily as
// UTF-8.
asio::awaitable<std::optional<std::string>> run_with_login_path(std::string program, std::vector<std::string> args,
                                                                std::string login_path, std::chrono::seconds limit) {
  auto found = cli_scan::find_executable(program, login_path);
  if (!found) co_return std::nullopt;
  ProcessSpec spec{.program = std::move(*found), .args = std::move(args), .env = {{"PATH", std::move(login_path)}}};
  auto outcome = co_await run_probe_command(std::move(spec), limit);
  if (outcome.kind != ProbeOutcome::Kind::finished || !outcome.success) co_return std::nullopt;
  co_return utf8_lossy(outcome.out);
}

// Maps each program name to its crate and version. For example, the header "ripgrep v14.1.0:"
// followed by the indented line "    rg" gives rg → {ripgrep, 14.1.0}. The version is everything
// after the first " v", so "foo v0.1.0 (/src):" gives the version "0.1.0 (/src)". If a program is
// listed twice, the later entry wins.
BinMap parse_cargo_install_list(std::string_view text) {
  BinMap map;
  std::optional<BinPackage> current;
  for (auto line : split_lines(text)) {
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      auto program = trim(line);
      if (!program.empty() && current) map.insert_or_assign(std::string(program), *current);
      continue;
    }
    auto header = trim(line);
    // Any line that is not indented ends the current package, even a line that turns out not to be
    // a header. Indented lines after such a line are then ignored.
    current.reset();
    if (!header.ends_with(':')) continue;
    header.remove_suffix(1);
    auto v = header.find(" v");
    if (v == std::string_view::npos) continue;
    current = BinPackage{std::string(header.substr(0, v)), std::string(header.substr(v + 2))};
  }
  return map;
}

// Only the first line is examined, with a trailing CR removed, and the first token version_tokens
// finds is taken.
std::optional<std::string> extract_version_token(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  auto tokens = version_tokens(line);
  if (tokens.empty()) return std::nullopt;
  return std::move(tokens.front());
}

asio::awaitable<std::optional<std::string>> probe_version(std::string path, std::string login_path,
                                                          std::chrono::seconds limit) {
  // The forms are tried in order. A form that exits unsuccessfully, or prints no version token on
  // its first line, lets the next form run.
  for (const char* arg : {"--version", "-V"}) {
    auto spec = tool_command(path, arg, login_path);
    auto outcome = co_await run_probe_command(std::move(spec), limit);
    // A program that hangs on one form is not given a second chance to hang.
    if (outcome.kind != ProbeOutcome::Kind::finished) co_return std::nullopt;
    if (!outcome.success) continue;
    if (auto version = extract_version_token(utf8_lossy(outcome.out))) co_return version;
  }
  co_return std::nullopt;
}

// Compares the first four bytes against the known Mach-O magic numbers. A file that cannot be
// read, or has fewer than four bytes, counts as not Mach-O.
bool is_mach_o_file(const std::string& path) {
  auto head = platform::read_file_prefix(path, 4);
  std::array<unsigned char, 4> b{};
  if (!head || head->bytes.size() < b.size()) return false;
  std::memcpy(b.data(), head->bytes.data(), b.size());
  static constexpr std::array<std::array<unsigned char, 4>, 6> kMagics{{
      {0xCA, 0xFE, 0xBA, 0xBE}, {0xBE, 0xBA, 0xFE, 0xCA},  // universal
      {0xFE, 0xED, 0xFA, 0xCE}, {0xCE, 0xFA, 0xED, 0xFE},  // 32-bit
      {0xFE, 0xED, 0xFA, 0xCF}, {0xCF, 0xFA, 0xED, 0xFE},  // 64-bit
  }};
  for (const auto& m : kMagics)
    if (b == m) return true;
  return false;
}

// Order matters: an Authority line means signed even if an ad-hoc marker also appears. Output that
// matches none of the three markers gives no answer.
std::optional<bool> code_signature_from_output(std::string_view text) {
  if (text.find("Authority=") != std::string_view::npos) return true;
  if (text.find("code object is not signed at all") != std::string_view::npos) return false;
  if (text.find("Signature=adhoc") != std::string_view::npos) return false;
  return std::nullopt;
}

// The index is passed back unchanged, so a caller can put each result in the right slot. A timeout
// or a failed start gives no answer, just as non-Mach-O files do.
asio::awaitable<std::pair<size_t, std::optional<bool>>> probe_code_signature(std::string path, size_t index) {
  // Scripts and shims are never handed to codesign.
  if (!is_mach_o_file(path)) co_return std::pair{index, std::optional<bool>{}};
  ProcessSpec spec{.program = "codesign", .args = {"-dv", "--verbose=2", std::move(path)}};
  auto outcome = co_await run_probe_command(std::move(spec), kCodesignProbeLimit);
  if (outcome.kind != ProbeOutcome::Kind::finished) co_return std::pair{index, std::optional<bool>{}};
  co_return std::pair{index, code_signature_from_output(utf8_lossy(outcome.out) + utf8_lossy(outcome.err))};
}

// A rough test: any line with a double space or ": " counts as help text. Empty output does not
// count.
bool looks_like_help(std::string_view text) {
  for (auto line : split_lines(text))
    if (line.find("  ") != std::string_view::npos || line.find(": ") != std::string_view::npos) return true;
  return false;
}

// Works on a copy of the catalog's tools, so the catalog is not held while the tool runs. The exit
// status is ignored, because many tools exit non-zero after printing help. A form that does not
// finish moves on to the next form, unlike probe_version, which stops at the first hang.
asio::awaitable<Result<std::string>> fetch_tool_help(CliState& catalog, std::string key) {
  auto tools = catalog.clone_tools();
  auto it = tools.find(key);
  if (it == tools.end()) co_return Error{kToolNotFound, "", std::nullopt};
  const std::string path = it->second.path;
  if (path.empty()) co_return Error{kToolNoBinary, "", std::nullopt};
  const std::string login_path = co_await login_shell_env();
  for (const char* arg : {"--help", "-h", "help"}) {
    auto spec = tool_command(path, arg, login_path);
    auto outcome = co_await run_probe_command(std::move(spec), kHelpProbeLimit);
    if (outcome.kind != ProbeOutcome::Kind::finished) continue;
    // stdout and stderr are joined, since help text can arrive on either stream.
    std::string text = utf8_lossy(outcome.out) + "\n" + utf8_lossy(outcome.err);
    if (looks_like_help(text)) co_return text;
  }
  co_return Error{kHelpUnavailable, "", std::nullopt};
}

}  // namespace zorvik
