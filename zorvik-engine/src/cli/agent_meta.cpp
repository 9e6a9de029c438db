/*
 * Recognises known coding agents by command or package name and parses repository addresses.
 * kKnownAgents maps each text to an npm package and a GitHub owner/name, and either may be empty.
 * Lookups match the whole text exactly, and a given package is used instead of the name.
 * parse_repo_address turns a git@, http(s) or bare host/path address into a GitHub owner/name, a
 * CNB path, or an https URL for any other host.
 */
#include "zorvik/cli/agent_meta.hpp"

#include <array>
#include <vector>

#include "cli/text_util.hpp"

namespace zorvik {
namespace {

struct KnownAgent {
  std::string_view text;     // a command name or a package name
  std::string_view npm;      // canonical npm package; empty: none
  std::string_view github;   // owner/name on GitHub; empty: none
};

// The deepcode agent's package and repository are ours to name.
constexpr std::array<KnownAgent, 37> kKnownAgents{{
    {"@openai/codex", "@openai/codex", "openai/codex"},
    {"@anthropic-ai/claude-code", "@anthropic-ai/claude-code", ""},
    {"@google/gemini-cli", "@google/gemini-cli", "google-gemini/gemini-cli"},
    {"@qwen-code/qwen-code", "@qwen-code/qwen-code", "QwenLM/qwen-code"},
    {"@cursor/cli", "@cursor/cli", ""},
    {"claude-code", "@anthropic-ai/claude-code", ""},
    {"gemini-cli", "@google/gemini-cli", "google-gemini/gemini-cli"},
    {"qwen-code", "@qwen-code/qwen-code", "QwenLM/qwen-code"},
    {"cursor-cli", "", ""},
    {"opencode-ai", "opencode-ai", "anomalyco/opencode"},
    {"opencode", "opencode-ai", "anomalyco/opencode"},
    {"claude", "@anthropic-ai/claude-code", ""},
    {"codex", "@openai/codex", "openai/codex"},
    {"aider-chat", "", "Aider-AI/aider"},
    {"github.com/block/goose", "", "block/goose"},
    {"goose", "", "block/goose"},
    {"@github/copilot", "@github/copilot", "github/copilot-cli"},
    {"copilot", "@github/copilot", "github/copilot-cli"},
    {"@ampcode/cli", "@ampcode/cli", ""},
    {"@sourcegraph/amp", "", "sourcegraph/amp"},
    {"amp", "@ampcode/cli", ""},
    {"crush", "", "charmbracelet/crush"},
    {"@continuedev/cli", "@continuedev/cli", "continuedev/continue"},
    {"cn", "@continuedev/cli", "continuedev/continue"},
    {"openhands", "", "OpenHands/OpenHands"},
    {"hermes", "", ""},
    {"@moonshot-ai/kimi-code", "@moonshot-ai/kimi-code", "MoonshotAI/kimi-code"},
    {"kimi", "@moonshot-ai/kimi-code", "MoonshotAI/kimi-code"},
    {"@iflow-ai/iflow-cli", "@iflow-ai/iflow-cli", "iflow-ai/iflow-cli"},
    {"iflow-cli", "@iflow-ai/iflow-cli", "iflow-ai/iflow-cli"},
    {"iflow", "@iflow-ai/iflow-cli", "iflow-ai/iflow-cli"},
    {"@vegamo/deepcode-cli", "@vegamo/deepcode-cli", "lessweb/deepcode-cli"},
    {"deepcode", "@vegamo/deepcode-cli", "lessweb/deepcode-cli"},
    {"trae-cli", "", "bytedance/trae-agent"},
    {"zcode-cli", "zcode-cli", ""},
    {"@earendil-works/pi-coding-agent", "@earendil-works/pi-coding-agent", "earendil-works/pi"},
    {"pi", "@earendil-works/pi-coding-agent", "earendil-works/pi"},
}};

// Linear, case-sensitive scan of the whole text; the first match wins.
const KnownAgent* find_agent(std::string_view text) {
  for (auto& a : kKnownAgents)
    if (a.text == text) return &a;
  return nullptr;
}

// Path pieces at which the repository part of a web address ends.
bool is_tail_marker(std::string_view piece) {
  return piece == "-" || piece == "raw" || piece == "tags" || piece == "blob" || piece == "tree" ||
         piece == "archive" || piece == "releases";
}

// Joins pieces with '/', with no leading or trailing slash.
std::string join(const std::vector<std::string_view>& pieces) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += '/';
    out += pieces[i];
  }
  return out;
}

}  // namespace

// An out-of-range value gives an empty view.
std::string_view to_word(GitHost h) {
  switch (h) {
    case GitHost::git_hub: return "git_hub";
    case GitHost::cnb: return "cnb";
    case GitHost::git: return "git";
  }
  return {};
}

std::optional<RepoAddress> parse_repo_address(std::string_view text) {
  std::string_view t = cli_text::trim(text);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);

  std::string_view host, path;
  if (t.starts_with("git@")) {
    t.remove_prefix(4);
    auto colon = t.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = t.substr(0, colon);
    path = t.substr(colon + 1);
  } else {
    if (t.starts_with("https://"))
      t.remove_prefix(8);
    else if (t.starts_with("http://"))
      t.remove_prefix(7);
    // Without a scheme, the text is read as host/path directly.
    auto slash = t.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    host = t.substr(0, slash);
    path = t.substr(slash + 1);
  }
  // The host must contain a dot, so "localhost/o/r" is rejected.
  if (host.find('.') == std::string_view::npos || path.empty()) return std::nullopt;
  while (path.ends_with(".git")) path.remove_suffix(4);
  if (path.empty()) return std::nullopt;

  // Splits at '/' and stops at the first tail marker. "o/r/tree/main/src" gives [o, r].
  std::vector<std::string_view> pieces;
  for (;;) {
    auto slash = path.find('/');
    auto piece = path.substr(0, slash);
    if (is_tail_marker(piece)) break;
    pieces.push_back(piece);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }

  // For the raw host, only owner and name are kept, and the name must have no dot.
  if (host == kGithubRawHost) {
    if (pieces.size() < 2 || pieces[1].find('.') != std::string_view::npos) return std::nullopt;
    pieces.resize(2);
    return RepoAddress{GitHost::git_hub, join(pieces)};
  }
  // Every other host needs at least two pieces, and the last piece must have no dot:
  // "o/r/file.txt" is rejected.
  if (pieces.size() < 2 || pieces.back().find('.') != std::string_view::npos) return std::nullopt;
  auto bare = host;
  if (bare.starts_with("www.")) bare.remove_prefix(4);
  if (bare == kGithubHost) return RepoAddress{GitHost::git_hub, join(pieces)};
  if (host.starts_with("api.")) bare = host.substr(4);
  if (bare == kCnbHost) return RepoAddress{GitHost::cnb, join(pieces)};
  return RepoAddress{GitHost::git, "https://" + std::string(host) + "/" + join(pieces)};
}

bool is_known_agent_text(std::string_view text) { return find_agent(text) != nullptr; }

bool is_known_agent(std::string_view name, const std::optional<std::string>& package) {
  return is_known_agent_text(package ? std::string_view(*package) : name);
}

// Looks up by name only. The result is nullopt when the name is unknown or has no npm package.
std::optional<std::string> agent_npm_package(std::string_view name) {
  auto* a = find_agent(name);
  if (!a || a->npm.empty()) return std::nullopt;
  return std::string(a->npm);
}

std::optional<std::string> agent_repository_url(std::string_view name, const std::optional<std::string>& package) {
  auto* a = find_agent(package ? std::string_view(*package) : name);
  if (!a || a->github.empty()) return std::nullopt;
  return "https://" + std::string(kGithubHost) + "/" + std::string(a->github);
}

}  // namespace zorvik
