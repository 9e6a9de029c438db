#pragma once
// Who installed a tool, from the traces an install leaves: install commands in the user's
// shell history and global installs in npm's debug logs. A scanned tool is matched with
// the evidence by name or package and by time, and the match becomes an inferred
// Attribution through merge_attribution. Also the catalog key of a scanned tool.
//
// The readers block on file reads (run them on the blocking pool); the rest is pure.
// Nothing reports an error: unreadable files give no evidence, unreadable times are absent
// and an absent time never blocks a match.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvik/cli/install_scan.hpp"
#include "zorvik/cli/records.hpp"

namespace zorvik {

// One install command from the shell history.
struct InstallEvidence {
  std::optional<uint64_t> at_ms;   // when the history line carries a time
  std::string package;             // without version suffix; empty for a script install
  std::string command;             // the whole command (continued lines joined by spaces)
  std::optional<std::string> url;  // the install script's URL, for a script install only
  friend bool operator==(const InstallEvidence&, const InstallEvidence&) = default;
};

// One global install found in an npm debug log.
struct NpmLogEvidence {
  std::optional<uint64_t> at_ms;  // the time in the log file's name
  std::string package;
  friend bool operator==(const NpmLogEvidence&, const NpmLogEvidence&) = default;
};

// A match needs the evidence from 6 hours before to 10 minutes after the install time.
inline constexpr uint64_t kEvidenceBeforeMs = 21'600'000;
inline constexpr uint64_t kEvidenceAfterMs = 600'000;

// Reads ~/.zsh_history, or ~/.bash_history only when the former cannot be read.
std::vector<InstallEvidence> read_shell_history_evidence(const std::filesystem::path& home);

// npm/pnpm/yarn/bun add|install, brew install (not casks), pipx/cargo install, or a
// script piped from curl/wget into a shell whose URL is a repository address.
std::optional<InstallEvidence> parse_install_command(std::string_view command, std::optional<uint64_t> at_ms);

// Global installs in ~/.npm/_logs/*.log: the 200 newest files changed within 90 days.
// `now_ms` is the current time.
std::vector<NpmLogEvidence> read_npm_log_evidence(const std::filesystem::path& home, uint64_t now_ms);

// The first history evidence that names the tool within the time window, else the first
// npm-log evidence that names it (any time), as an inferred attribution; else nothing.
std::optional<Attribution> match_install_evidence(const ScanEntry& entry, const std::vector<InstallEvidence>& history,
                                                  const std::vector<NpmLogEvidence>& npm_logs);

// Whether a script install's repository names the tool (case-insensitive, names of two
// bytes or more) within the time window.
bool evidence_matches_repository(const InstallEvidence& evidence, const ScanEntry& entry);

// "brew:gh:gh", "npm:typescript:tsc", "go:gopls:gopls", "bin:x:/home/u/.local/bin".
std::string tool_key(ToolSource source, const std::optional<std::string>& package, const std::string& name,
                     const std::string& path);

}  // namespace zorvik
