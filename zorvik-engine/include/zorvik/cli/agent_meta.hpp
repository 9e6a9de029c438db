#pragma once
// What the system knows about coding agents without asking the network: the known-agent
// table, each agent's canonical npm package and repository, and the reader of repository
// addresses that discovery and the catalog share.
//
// All lookups compare texts exactly (bytes, letter case counts). Pure; never fail.

#include <optional>
#include <string>
#include <string_view>

namespace zorvik {

enum class GitHost { git_hub, cnb, git };
std::string_view to_word(GitHost h);  // "git_hub", "cnb", "git"

// A repository: for git_hub and cnb its path on that host (owner/name, or deeper); for
// git a whole URL "https://host/path".
struct RepoAddress {
  GitHost host = GitHost::git;
  std::string repo;
  friend bool operator==(const RepoAddress&, const RepoAddress&) = default;
};

inline constexpr std::string_view kGithubHost = "github.com";
inline constexpr std::string_view kGithubRawHost = "raw.githubusercontent.com";
inline constexpr std::string_view kCnbHost = "cnb.cool";

// Reads the scp-like form (git@host:owner/name) and the http(s) URL form. Drops trailing
// "/" and ".git" and path tails such as /tree/..., /releases/...; the host needs a dot and
// the last kept piece must not hold one (links to files are no repositories).
std::optional<RepoAddress> parse_repo_address(std::string_view text);

// True when the text (a command name or a package name) stands in the known-agent table.
bool is_known_agent_text(std::string_view text);
// A tool is a known agent when its package, if it has one, else its name, is in the table.
bool is_known_agent(std::string_view name, const std::optional<std::string>& package);

// The canonical npm package of a known agent's command or package name ("codex" →
// "@openai/codex"), or none.
std::optional<std::string> agent_npm_package(std::string_view name);

// "https://github.com/owner/name" of a known agent, looked up by its package when given,
// else by its name; none for texts without a repository.
std::optional<std::string> agent_repository_url(std::string_view name, const std::optional<std::string>& package);

}  // namespace zorvik
