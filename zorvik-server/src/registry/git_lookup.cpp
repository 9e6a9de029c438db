// Repositories: GitHub's latest release, else the repository's own tags through git.
#include <cstdio>

#include "zorvik/process.hpp"
#include "zorvik/registry/latest_lookup.hpp"
#include "zorvik/registry/registry_documents.hpp"

namespace zorvik {
namespace {

void diagnostic(const std::string& line) { std::fprintf(stderr, "cli latest: %s\n", line.c_str()); }

bool is_visible_ascii(std::string_view s) {
  for (char c : s)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

// A value the request may carry in a header: no control characters (a line break would
// start a header of its own).
bool is_header_value(std::string_view s) {
  for (char c : s)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

// The version of the repository's latest GitHub release, or nothing (with a line saying
// why, except for an unreadable 2xx body).
boost::asio::awaitable<std::optional<std::string>> github_release(RegistrySettings& settings,
                                                                  std::shared_ptr<const HttpClient> client,
                                                                  const std::string& repo) {
  RegistryRequest request;
  request.url = settings.github_api + "/repos/" + repo + "/releases/latest";
  request.headers.push_back("Accept: application/vnd.github+json");
  // The token goes only to an https (or loopback) API and is never shown: the library
  // drops it on a redirect to another host.
  if (settings.github_token && !settings.github_token->empty() && may_carry_credentials(request.url)) {
    if (!is_header_value(*settings.github_token)) {
      diagnostic("GitHub releases/latest " + repo + ": request failed (the token cannot be sent in a header)");
      co_return std::nullopt;
    }
    request.headers.push_back("Authorization: Bearer " + *settings.github_token);
  }
  auto response = co_await registry_get(settings, std::move(client), std::move(request));
  if (!response) {
    diagnostic("GitHub releases/latest " + repo + ": request failed (" + response.error().detail + ")");
    co_return std::nullopt;
  }
  if (response->status < 200 || response->status > 299) {
    std::string note;
    const std::string* remaining = response->header("x-ratelimit-remaining");
    if (remaining && *remaining == "0") {
      const std::string* reset = response->header("x-ratelimit-reset");
      std::string at = reset && is_visible_ascii(*reset) ? *reset : "";
      note = " (rate limit exhausted, resets at epoch " + at + "; ZORVIK_GITHUB_TOKEN raises it)";
    }
    std::string status = std::to_string(response->status);
    if (auto phrase = http_reason_phrase(response->status)) status += " " + std::string(*phrase);
    diagnostic("GitHub releases/latest " + repo + ": HTTP " + status + note);
    co_return std::nullopt;
  }
  auto body = read_body_capped(std::move(*response));
  if (!body) co_return std::nullopt;
  auto doc = parse_json_body(*body);
  if (!doc) co_return std::nullopt;
  std::optional<std::string> version;
  if (doc->is_object()) {
    auto tag = doc->find("tag_name");
    if (tag != doc->end() && tag->is_string()) version = parse_version_opt(tag->get<std::string>());
  }
  if (!version) diagnostic("GitHub releases/latest " + repo + ": tag has no version shape");
  co_return version;
}

}  // namespace

boost::asio::awaitable<std::optional<std::string>> git_repo_latest(RegistrySettings& settings,
                                                                   std::shared_ptr<const HttpClient> client,
                                                                   VersionSource source) {
  std::string name = repo_name(source.repo);
  switch (source.host) {
    case GitHost::cnb: {
      std::string url = std::string(kCnbWeb) + "/" + source.repo + ".git";
      co_return co_await list_git_tags(std::move(url), std::move(name));
    }
    case GitHost::git: {
      std::string url = source.repo;
      co_return co_await list_git_tags(std::move(url), std::move(name));
    }
    case GitHost::git_hub:
      break;
  }
  if (auto release = co_await github_release(settings, std::move(client), source.repo)) co_return release;
  std::string url = std::string(kGithubWeb) + "/" + source.repo + ".git";
  auto tagged = co_await list_git_tags(std::move(url), std::move(name));
  if (!tagged) diagnostic(source.repo + ": ls-remote fallback has no tag for the repo itself; previous answer kept");
  co_return tagged;
}

boost::asio::awaitable<std::optional<std::string>> list_git_tags(std::string url, std::string repo) {
  // git speaks many transports (ssh, file, ext::...); only https addresses are handed over,
  // and after "--" so that an address can never be read as an option.
  if (!url.starts_with("https://")) co_return std::nullopt;
  ProcessSpec spec;
  spec.program = "git";
  spec.args = {"ls-remote", "--tags", "--refs", "--", url};
  spec.env = co_await proxy_env();
  spec.env.emplace_back("GIT_TERMINAL_PROMPT", "0");  // never wait for a password
  auto run = co_await run_process(std::move(spec), kGitTagTimeout, kGitTagOutputCap + 1);
  if (!run || !run->success() || run->out.size() > kGitTagOutputCap) co_return std::nullopt;
  co_return highest_tag_version(run->out, repo);
}

}  // namespace zorvik
