/*
 * Collects install evidence from the user's shell history and npm debug logs and matches it to
 * scanned tools to infer how each was installed. Each history command yields either a
 * package-manager install (npm, pnpm, yarn, bun, brew, pipx, cargo) or a curl/wget script piped
 * into a shell; npm logs yield global installs, timed by the stamp in the log's file name.
 * match_install_evidence tries history first, within a time window around the tool's install time,
 * then npm logs without one, and turns the first hit into an attribution. tool_key builds a tool's
 * map key.
 */
#include "zorvik/cli/install_evidence.hpp"

#include <algorithm>

#include "cli/scan_util.hpp"
#include "cli/text_util.hpp"
#include "platform/file_times.hpp"
#include "zorvik/cli/agent_meta.hpp"
#include "zorvik/cli/attribution.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {
namespace fs = std::filesystem;
using namespace cli_scan;
using Words = std::vector<std::string_view>;

namespace {

// Only the newest kMaxLogFiles logs are read, after sorting by modification time.
constexpr size_t kMaxLogFiles = 200;
constexpr uint64_t kMaxLogAgeMs = 7'776'000ull * 1000;  // 90 days

// A shell history's bytes: a regular file only. A history grows at its end, so a long one is
// read from its newest kLargeFileLimit bytes on, starting at the first whole line in them.
std::optional<std::string> read_history(const fs::path& p) {
  // The byte before the newest part tells whether that part begins with a whole line.
  auto tail = platform::read_file_suffix(p, platform::kLargeFileLimit + 1);
  if (!tail) return std::nullopt;
  if (tail->whole) return std::move(tail->bytes);
  // When the extra leading byte is itself a newline, find returns 0 and the whole newest part is
  // kept; otherwise the partial first line is dropped.
  auto nl = tail->bytes.find('\n');
  // A tail with no newline at all is one unfinished line, so an empty string is returned rather
  // than nullopt.
  return nl == std::string::npos ? std::string() : tail->bytes.substr(nl + 1);
}

// A missing time on either side never rules evidence out; otherwise evidence must fall from
// kEvidenceBeforeMs before the tool's time to kEvidenceAfterMs after it, with the addition on the
// evidence side so nothing is subtracted below zero.
bool in_window(std::optional<uint64_t> tool_ms, std::optional<uint64_t> evidence_ms) {
  if (!tool_ms || !evidence_ms) return true;
  return *evidence_ms + kEvidenceBeforeMs >= *tool_ms && *evidence_ms <= *tool_ms + kEvidenceAfterMs;
}

// "+123" or "123" (fitting 64 bits) as seconds → milliseconds.
std::optional<uint64_t> history_time(std::string_view start) {
  start = cli_text::trim(start);
  if (start.starts_with('+')) start.remove_prefix(1);
  if (start.empty()) return std::nullopt;
  uint64_t secs = 0;
  for (char c : start) {
    if (!is_ascii_digit(c)) return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Overflow is checked before each step, so a digit string beyond 64 bits gives nothing rather
    // than a wrapped value.
    if (secs > (UINT64_MAX - d) / 10) return std::nullopt;
    secs = secs * 10 + d;
  }
  // The millisecond conversion is checked the same way; "+12" gives 12000.
  if (secs > UINT64_MAX / 1000) return std::nullopt;
  return secs * 1000;
}

bool one_of(std::string_view w, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), w) != set.end();
}

// The first argument from `from` on that is no option.
std::optional<std::string_view> first_plain(const Words& words, size_t from) {
  for (size_t i = from; i < words.size(); ++i)
    if (!words[i].starts_with('-')) return words[i];
  return std::nullopt;
}

// Phase 1: the package a package manager's install command names.
std::optional<std::string> package_install(const Words& words) {
  // Walks the words looking for a manager word: for "npm run build && npm i foo", the first npm
  // has verb "run", scanning resumes at "run", and the second npm with "i" yields foo.
  size_t i = 0;
  while (i < words.size()) {
    auto w = words[i];
    auto next_is = [&](size_t at, std::string_view s) { return at < words.size() && words[at] == s; };
    std::optional<size_t> args;
    if (one_of(w, {"npm", "pnpm", "yarn", "bun"})) {
      // An optional "global" word is skipped: "yarn global add foo" finds its verb at i + 2.
      size_t verb = next_is(i + 1, "global") ? i + 2 : i + 1;
      if (verb < words.size() && one_of(words[verb], {"i", "add", "install"})) {
        args = verb + 1;
      } else {
        i = verb;
        continue;
      }
    } else if (w == "brew") {
      if (!next_is(i + 1, "install")) {
        i += 2;
        continue;
      }
      // Only the options right after "install" are checked for --cask.
      for (size_t k = i + 2; k < words.size() && words[k].starts_with('-'); ++k)
        if (words[k] == "--cask") return std::nullopt;  // a cask install is no evidence
      args = i + 2;
    } else if (w == "pipx" || w == "cargo") {
      if (!next_is(i + 1, "install")) {
        i += 2;
        continue;
      }
      args = i + 2;
    } else {
      ++i;
      continue;
    }
    // The first non-option word after the verb is the package, reduced by package_of_argument; a
    // command with only options gives nothing.
    auto arg = first_plain(words, *args);
    if (!arg) return std::nullopt;
    return std::string(package_of_argument(*arg));
  }
  return std::nullopt;
}

// Phase 2: the URL of a script piped from curl or wget into a shell.
std::optional<std::string> script_install(const Words& words) {
  // A curl or wget word and a pipe into sh, bash, zsh or sudo must both appear somewhere in the
  // line, in any order.
  bool piped = false, fetched = false;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "|" && i + 1 < words.size() && one_of(words[i + 1], {"sh", "bash", "zsh", "sudo"})) piped = true;
    if (words[i] == "curl" || words[i] == "wget") fetched = true;
  }
  if (!piped || !fetched) return std::nullopt;
  for (auto w : words) {
    auto is_quote = [](char c) { return c == '\'' || c == '"'; };
    while (!w.empty() && is_quote(w.front())) w.remove_prefix(1);
    while (!w.empty() && is_quote(w.back())) w.remove_suffix(1);
    if (!w.starts_with("http://") && !w.starts_with("https://")) continue;
    // The first URL decides: if it is not a repository address, later URLs are not tried.
    if (!parse_repo_address(w)) return std::nullopt;
    return std::string(w);
  }
  return std::nullopt;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years start in March here, so January and February count with the year before and the leap day
  // falls last.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 -
  // 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Exactly count ASCII digits are required; "7" for a two-digit field gives nothing.
std::optional<unsigned> digits(std::string_view s, size_t count) {
  if (s.size() != count) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (!is_ascii_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}

// Reads "YYYY-MM-DD", "hh", "mm", "ss", "fraction" as an RFC 3339 UTC time.
std::optional<uint64_t> rfc3339_ms(std::string_view date, std::string_view hh, std::string_view mm, std::string_view ss,
                                   std::string_view fraction) {
  auto parts = split_all(date, '-');
  if (parts.size() != 3) return std::nullopt;
  auto y = digits(parts[0], 4), mo = digits(parts[1], 2), d = digits(parts[2], 2);
  auto h = digits(hh, 2), mi = digits(mm, 2), s = digits(ss, 2);
  if (!y || !mo || !d || !h || !mi || !s || fraction.empty()) return std::nullopt;
  // February is allowed 29 here; the leap check on the next line rejects 29 February in other
  // years.
  static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > kDays[*mo - 1] || (*mo == 2 && *d == 29 && !leap)) return std::nullopt;
  // A leap second 60 passes and is counted as 59 plus one, the same instant as the next minute's
  // 00.
  if (*h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  // The fraction fills hundreds, tens, then units of milliseconds: "5" gives 500, "123" gives 123,
  // and digits past the third add nothing because scale has reached 0.
  unsigned ms = 0, scale = 100;
  for (char c : fraction) {
    if (!is_ascii_digit(c)) return std::nullopt;
    ms += static_cast<unsigned>(c - '0') * scale;
    scale /= 10;
  }
  int64_t days = days_from_civil(*y, *mo, *d);
  int64_t secs = days * 86400 + *h * 3600 + *mi * 60 + std::min(*s, 59u) + (*s == 60 ? 1 : 0);
  // Dates before 1970 give negative seconds and are rejected.
  if (secs < 0) return std::nullopt;
  return static_cast<uint64_t>(secs) * 1000 + ms;
}

// The time in a log name such as "2024-05-01T08_15_30_123Z-debug-0.log".
std::optional<uint64_t> log_name_time(std::string_view name) {
  auto debug = name.find("-debug");
  if (debug == std::string_view::npos) return std::nullopt;
  auto stamp = name.substr(0, debug);
  auto t = stamp.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  auto clock = stamp.substr(t + 1);
  while (clock.ends_with('Z')) clock.remove_suffix(1);
  auto pieces = split_all(clock, '_');
  if (pieces.size() < 3) return std::nullopt;
  // For the example name, clock is "08_15_30_123" and the fourth piece is the fraction; a name
  // with three pieces uses "0", adding no milliseconds.
  return rfc3339_ms(stamp.substr(0, t), pieces[0], pieces[1], pieces[2], pieces.size() > 3 ? pieces[3] : "0");
}

// The package of a global install recorded on a "verbose argv" line.
std::optional<std::string> npm_log_install(std::string_view line) {
  // 12 is the length of "verbose argv"; splitting on double quotes turns each quoted argument into
  // an item and the blank gaps between them are dropped.
  auto at = line.find("verbose argv");
  if (at == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> args;
  for (auto piece : split_all(line.substr(at + 12), '"')) {
    piece = cli_text::trim(piece);
    if (!piece.empty()) args.push_back(piece);
  }
  if (args.empty() || args[0] != "install") return std::nullopt;
  // Only global installs count, marked by --global or -g anywhere in the arguments.
  if (std::none_of(args.begin(), args.end(), [](auto a) { return a == "--global" || a == "-g"; })) return std::nullopt;
  auto arg = first_plain(args, 1);
  if (!arg) return std::nullopt;
  return std::string(package_of_argument(*arg));
}

bool names_tool(std::string_view p, const ScanEntry& entry) {
  // A tool with no package matches only by its name; otherwise its package, name or the package's
  // last segment match.
  if (!entry.package) return p == entry.name;
  return p == *entry.package || p == entry.name || p == last_segment(*entry.package);
}

}  // namespace

// Package-manager installs are tried before piped scripts; a script hit has an empty package and
// carries the URL.
std::optional<InstallEvidence> parse_install_command(std::string_view command, std::optional<uint64_t> at_ms) {
  auto words = cli_text::split_words(command);
  if (auto package = package_install(words)) return InstallEvidence{at_ms, std::move(*package), std::string(command), {}};
  if (auto url = script_install(words)) return InstallEvidence{at_ms, "", std::string(command), std::move(url)};
  return std::nullopt;
}

std::vector<InstallEvidence> read_shell_history_evidence(const fs::path& home) {
  // The zsh history wins; the bash history is read only when the zsh one cannot be read.
  auto bytes = read_history(home / ".zsh_history");
  if (!bytes) bytes = read_history(home / ".bash_history");
  std::vector<InstallEvidence> out;
  if (!bytes) return out;
  std::string text = utf8_lossy(*bytes);

  auto take = [&](std::string_view command, std::optional<uint64_t> at) {
    if (auto e = parse_install_command(command, at)) out.push_back(std::move(*e));
  };
  std::optional<std::string> pending;  // a command continued with "\"
  for (auto line : cli_text::split_lines(text)) {
    while (line.starts_with('\0')) line.remove_prefix(1);
    if (pending) {
      *pending += ' ';
      *pending += line;
      // A line that still ends in '\' keeps the command open; the backslash is dropped and the
      // next line joins after a space.
      if (pending->ends_with('\\')) {
        pending->pop_back();
      } else {
        take(*pending, std::nullopt);
        pending.reset();
      }
      continue;
    }
    std::string_view command = line;
    std::optional<uint64_t> at;
    // ": 12:0;npm i foo" gives time 12000 and command "npm i foo"; a ':' line with no ';' is read
    // whole as the command.
    if (line.starts_with(':')) {
      // Extended history: ": START:ELAPSED;command".
      auto semi = line.find(';');
      if (semi != std::string_view::npos) {
        auto meta = line.substr(1, semi - 1);
        at = history_time(meta.substr(0, meta.find(':')));
        command = line.substr(semi + 1);
      }
    }
    if (command.ends_with('\\')) {
      pending = std::string(command.substr(0, command.size() - 1));  // a continued command keeps no time
      continue;
    }
    take(command, at);
  }
  return out;  // a command still open at the end is dropped
}

// Lists .log files in ~/.npm/_logs newest first, keeps at most kMaxLogFiles, reads those modified
// within kMaxLogAgeMs of now_ms, and takes every global install line in each.
std::vector<NpmLogEvidence> read_npm_log_evidence(const fs::path& home, uint64_t now_ms) {
  struct LogFile {
    fs::path path;
    std::optional<uint64_t> modified;
  };
  std::vector<LogFile> files;
  std::error_code ec;
  fs::directory_iterator it(home / ".npm/_logs", ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    auto dot = name.rfind('.');
    // A name needs a dot that is not its first character and the extension "log": ".log" alone and
    // "a.txt" are skipped.
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "log") continue;
    files.push_back({it->path(), platform::modified_ms(it->path(), false)});
  }
  // Newest first; a file whose time cannot be read counts as older than all others.
  std::stable_sort(files.begin(), files.end(),
                   [](auto& a, auto& b) { return a.modified && (!b.modified || *a.modified > *b.modified); });
  // Files without a readable time sort last and are skipped by the age check below in any case.
  if (files.size() > kMaxLogFiles) files.resize(kMaxLogFiles);

  std::vector<NpmLogEvidence> out;
  for (auto& f : files) {
    if (!f.modified || *f.modified + kMaxLogAgeMs < now_ms) continue;
    auto text = cli_text::read_text_file(f.path, platform::kLargeFileLimit);
    if (!text) continue;
    // The evidence time comes from the file name, not the modification time; a name without a
    // parseable stamp gives evidence with no time.
    auto at = log_name_time(utf8_lossy(f.path.filename().native()));
    for (auto line : cli_text::split_lines(*text))
      if (auto package = npm_log_install(line)) out.push_back({at, std::move(*package)});
  }
  return out;
}

// History always beats npm logs, and within each list the first match wins, in the order the list
// was read.
std::optional<Attribution> match_install_evidence(const ScanEntry& entry, const std::vector<InstallEvidence>& history,
                                                  const std::vector<NpmLogEvidence>& npm_logs) {
  for (auto& e : history)
    if (names_tool(e.package, entry) && in_window(entry.installed_at_ms, e.at_ms))
      return merge_attribution(Attribution{}, ShellHistory{e.command, e.at_ms});
  for (auto& e : npm_logs)
    if (names_tool(e.package, entry)) return merge_attribution(Attribution{}, NpmLog{e.at_ms});
  return std::nullopt;
}

bool evidence_matches_repository(const InstallEvidence& evidence, const ScanEntry& entry) {
  if (!evidence.url) return false;
  auto repo = parse_repo_address(*evidence.url);
  // Names shorter than 2 characters never match, so a one-letter tool is not tied to any URL
  // containing that letter.
  if (!repo || entry.name.size() < 2) return false;
  auto repo_name = cli_text::ascii_lower(last_segment(repo->repo));
  // The repository's last segment must contain the tool's name, ignoring ASCII case.
  if (repo_name.find(cli_text::ascii_lower(entry.name)) == std::string::npos) return false;
  return in_window(entry.installed_at_ms, evidence.at_ms);
}

std::string_view key_source_word(ToolSource source) {
  switch (source) {
    case ToolSource::homebrew: return "brew";
    case ToolSource::standalone: return "bin";
    default: return to_word(source);
  }
}

// A packaged tool keys as source:package:name, such as npm:typescript:tsc; an unpackaged tool from
// a managed source repeats its name; standalone and unknown tools use their parent folder, so
// same-named binaries in different folders get different keys.
std::string tool_key(ToolSource source, const std::optional<std::string>& package, const std::string& name,
                     const std::string& path) {
  std::string head = std::string(key_source_word(source)) + ":";
  if (package) return head + *package + ":" + name;
  if (source != ToolSource::standalone && source != ToolSource::unknown) return head + name + ":" + name;
  auto parent = fs::path(path).parent_path();
  return head + name + ":" + utf8_lossy(parent.native());
}

}  // namespace zorvik
