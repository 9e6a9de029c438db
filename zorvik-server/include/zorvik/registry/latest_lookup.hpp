#pragma once
// Latest-version lookups: the newest published version (and, where the registry gives
// them, description, licence and recent history) of the identifiers that share one
// VersionSource: npm packages, crates, Homebrew formulae or casks, or one git repository
// (GitHub's latest release, else the repository's tags).
//
// Coroutines for the run time. Side effects: GET requests through the settings' client,
// runs of `git ls-remote`, and the "cli latest: " lines of the GitHub and git lookups on
// standard error. Failures are never errors of the call: a failed identifier is left out
// of the answer.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zorvik/cli/check_results.hpp"
#include "zorvik/cli/snapshot.hpp"
#include "zorvik/registry/registry_settings.hpp"

namespace zorvik {

// identifier → its LatestInfo, or none when the registry does not know it (HTTP 404).
// Identifiers whose lookup failed are missing.
using LookupAnswer = std::map<std::string, std::optional<LatestInfo>>;

// The registry lookups of one group run at most this many identifiers at a time.
inline constexpr size_t kLookupsInFlight = 4;

// The outcome of one identifier's registry lookup.
struct Found {
  LatestInfo info;
};
struct NotFound {};
struct LookupFailed {};
using LookupOutcome = std::variant<Found, NotFound, LookupFailed>;

// Looks up every identifier of `source` with the client chosen once by current_client.
// Registry sources run a task per identifier, kLookupsInFlight at a time; a git repository
// is one lookup whose version (if any) is given to every identifier. An empty list gives an
// empty answer.
boost::asio::awaitable<LookupAnswer> lookup_latest_version(std::shared_ptr<RegistrySettings> settings,
                                                           VersionSource source, std::vector<std::string> identifiers);

// One identifier: GET "{base}/{name}" (npm writes every "/" of the name as "%2F"; a 2xx
// body over the cap is answered from "{url}/latest"), "{base}/{crate}",
// "{base}/{formula}.json", "{base}/{cask}.json". 2xx is read, 404 is NotFound, anything
// else (and every request, read or parse failure) is LookupFailed.
boost::asio::awaitable<LookupOutcome> npm_lookup(RegistrySettings& settings, std::shared_ptr<const HttpClient> client,
                                                 std::string package);
boost::asio::awaitable<LookupOutcome> crates_lookup(RegistrySettings& settings, std::shared_ptr<const HttpClient> client,
                                                    std::string crate);
boost::asio::awaitable<LookupOutcome> brew_lookup_info(RegistrySettings& settings,
                                                       std::shared_ptr<const HttpClient> client, std::string formula);
boost::asio::awaitable<LookupOutcome> brew_lookup_version(RegistrySettings& settings,
                                                          std::shared_ptr<const HttpClient> client, std::string cask);

// The version of a repository: for git_hub the latest release's tag, else (and for cnb and
// plain git hosts directly) its tags. Prints the "cli latest: " lines on failures.
boost::asio::awaitable<std::optional<std::string>> git_repo_latest(RegistrySettings& settings,
                                                                   std::shared_ptr<const HttpClient> client,
                                                                   VersionSource source);

// Web hosts of the git fallback clone addresses.
inline constexpr std::string_view kGithubWeb = "https://github.com";
inline constexpr std::string_view kCnbWeb = "https://cnb.cool";

// Git tag queries: output is read for at most this long, and at most this many bytes.
inline constexpr std::chrono::seconds kGitTagTimeout{10};
inline constexpr size_t kGitTagOutputCap = 1024 * 1024;

// Runs `git ls-remote --tags --refs -- {url}` (the proxy variables of the effective proxy
// added to the environment) and gives highest_tag_version of its output for `repo`. Only
// https addresses are queried. Nothing when git cannot start, fails, takes longer than
// kGitTagTimeout (it is killed) or prints more than kGitTagOutputCap bytes.
boost::asio::awaitable<std::optional<std::string>> list_git_tags(std::string url, std::string repo);

}  // namespace zorvik
