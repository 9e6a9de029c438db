#pragma once
// The tool scan pipeline: from the login shell's PATH to the map of scanned tools that the
// catalog merge (CliState::apply_scan) takes over. The job itself, one scan at a time, is
// Engine::scan_cli_tools (engine.hpp); this header holds its steps.
//
// Order of one scan: npm's global folder and cargo's program list, while the version
// probes of the tools their answers cannot change begin; the file-system walks on the
// blocking pool (install_scan.hpp); package lookups; Go modules; install evidence;
// grouping; the version probes of the other tools without a version (8 in flight in all);
// known agents; code-signature probes (8 in flight); the result map. Nothing here fails: a
// program that is missing or hangs, or a blocking task that throws, leaves only its data
// absent.
//
// Coroutines for the run time; file work goes to the blocking pool given. The scan takes no
// catalog lock of its own: it reads copies and writes through CliState's methods.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "zorvik/cli/install_scan.hpp"
#include "zorvik/cli/state.hpp"

namespace zorvik {

// Versions and code signatures are probed this many at a time.
inline constexpr size_t kProbesInFlight = 8;

// Tool key → file size of every catalog tool whose code_signed and file_size are known:
// an executable of the same size is not probed for its signature again.
using KnownSignatures = std::map<std::string, uint64_t>;
KnownSignatures known_signatures(const ToolMap& catalog);

// (position, path) of the entries whose signature is to be probed, in list order:
// standalone or unknown, no package, a path, code_signed absent, and not known with the
// same file size.
std::vector<std::pair<size_t, std::string>> codesign_candidates(const std::vector<ScanEntry>& entries,
                                                                const KnownSignatures& known);

// The catalog record of a scanned entry (attribution unknown when it has none; no latest,
// registry data or agent state yet; an empty version history). A version that holds a
// control character is left out.
CliTool tool_from_entry(std::string key, ScanEntry entry);

// Every installed tool found through `login_path`, keyed by tool_key; a later entry under
// the same key replaces an earlier one. HOME and CARGO_HOME are read from the environment.
boost::asio::awaitable<ToolMap> scan_installed_tools(std::string login_path, KnownSignatures known,
                                                     boost::asio::thread_pool& blocking);

// After an action changed a tool: probes its version again (2 s per attempt) and, when it
// differs from the stored one, stores it, saves the cache and announces the change. Ends
// silently when the tool is gone, has no path or prints no version.
boost::asio::awaitable<void> refresh_tool_version(CliState& catalog, std::string key, std::string login_path);

}  // namespace zorvik
