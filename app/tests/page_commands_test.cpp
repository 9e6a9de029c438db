// Every command the built pages can invoke is one the program answers: the names come out of
// the page bundles compiled into the program, so a page that calls a command nobody built
// fails here rather than with "Command … not found" in front of a user.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>

#include "assets/asset_table.hpp"
#include "commands/dispatcher.hpp"
#include "config/capability.hpp"

namespace zorvik_app {
namespace {

struct PageCommands {
  std::set<std::string> own;    // the program's invoke commands
  std::set<std::string> shell;  // "plugin:{module}|{command}"
};

// Command names are snake_case words passed as a call's first argument; shell commands are
// the "plugin:" texts. Texts, events and storage keys have dots or dashes, so they never match.
PageCommands commands_in_bundles() {
  PageCommands out;
  // The bundler writes string literals in double quotes or back-ticks.
  const std::regex own(R"re(\(["`]([a-z]+(?:_[a-z]+)+)["`][,)])re");
  const std::regex shell(R"re(["`](plugin:[a-z-]+\|[a-z_]+)["`])re");
  for (const auto& asset : embedded_assets()) {
    if (!asset.path.ends_with(".js")) continue;
    auto text = brotli_decompress({reinterpret_cast<const char*>(asset.data), asset.size});
    if (!text) {
      ADD_FAILURE() << "cannot unpack " << asset.path;
      continue;
    }
    for (std::sregex_iterator it(text->begin(), text->end(), own), end; it != end; ++it) out.own.insert((*it)[1]);
    for (std::sregex_iterator it(text->begin(), text->end(), shell), end; it != end; ++it) out.shell.insert((*it)[1]);
  }
  return out;
}

TEST(PageCommands, EveryCommandThePagesInvokeIsInTheCommandTable) {
  auto found = commands_in_bundles();
  // The scan itself works: a few commands every build of the pages calls.
  for (const char* known : {"list_projects", "start_service", "cli_snapshot", "get_network_settings", "mcp_info"}) {
    EXPECT_TRUE(found.own.contains(known)) << known << " not found in the page bundles";
  }
  std::set<std::string> table;
  for (const auto& row : command_table()) table.insert(std::string(row.name));
  for (const auto& name : found.own) {
    EXPECT_TRUE(table.contains(name)) << "the pages invoke " << name << ", which the program does not answer";
  }
}

TEST(PageCommands, EveryShellCommandThePagesCallIsGrantedToAWindow) {
  auto found = commands_in_bundles();
  EXPECT_FALSE(found.shell.empty());
  for (const auto& name : found.shell) {
    EXPECT_FALSE(grants_for(name).empty()) << "the pages call " << name << ", which no window may call";
  }
}

}  // namespace
}  // namespace zorvik_app
