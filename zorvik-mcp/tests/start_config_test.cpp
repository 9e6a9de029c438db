/*
 * Checks port parsing and API token lookup. TokenTest lays out the expected token folders under a
 * TempHome directory, the current bundle folder first and the legacy one second, and writes
 * agent-token files into them to drive find_api_token through each fallback.
 */
#include "start_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <stdlib.h>

#include "test_env.hpp"

namespace zorvik_mcp {
namespace {

namespace fs = std::filesystem;
using zorvik::testing::TempHome;
using zorvik::testing::write_file;

// Only unset or malformed input falls back to 19858. Plain digits are accepted with one optional
// leading '+' and leading zeros, and "0" gives 0. Whitespace, '-', hex, values above 65535 and
// non-ASCII all fall back.
TEST(ParseApiPort, AcceptsOnlyPlainDecimalPorts) {
  struct Case {
    std::optional<std::string> value;
    std::uint16_t port;
  };
  const Case cases[] = {
      {std::nullopt, 19858}, {"", 19858},      {"abc", 19858},     {" 8080", 19858}, {"8080 ", 19858},
      {"-1", 19858},         {"+", 19858},     {"++80", 19858},    {"65536", 19858}, {"99999999999999999999", 19858},
      {"\xff", 19858},       {"8080", 8080},   {"+8080", 8080},    {"08080", 8080},  {"0", 0},
      {"65535", 65535},      {"0x50", 19858},  {"80\n", 19858},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_api_port(c.value), c.port) << (c.value ? *c.value : "(unset)");
}

class TokenTest : public ::testing::Test {
 protected:
  TempHome home;
  fs::path data = home / "home/.local/share";
  std::vector<fs::path> folders = {data / kBundleId, data / kLegacyBundleId};
};

// An environment value is returned byte for byte, even when empty or padded; only invalid UTF-8
// makes the lookup go on to the files.
TEST_F(TokenTest, EnvironmentWinsUnchangedEvenWhenEmpty) {
  write_file(folders[0] / "agent-token", "filetoken");
  EXPECT_EQ(find_api_token(std::string(""), folders), "");
  EXPECT_EQ(find_api_token(std::string(" tok\n"), folders), " tok\n");
  // A value that is not UTF-8 counts as unset.
  EXPECT_EQ(find_api_token(std::string("\xff"), folders), "filetoken");
}

// With no files the token is empty. Trimming also removes U+3000. A current file that is blank or
// holds invalid UTF-8 falls through to the legacy file, and a valid current file wins.
TEST_F(TokenTest, FilesAreTriedCurrentThenLegacyAndTrimmed) {
  EXPECT_EQ(find_api_token(std::nullopt, folders), "");
  write_file(folders[1] / "agent-token", "\n\n  legacytok \u3000\n\n");
  EXPECT_EQ(find_api_token(std::nullopt, folders), "legacytok");
  write_file(folders[0] / "agent-token", " \t\n");
  EXPECT_EQ(find_api_token(std::nullopt, folders), "legacytok");
  write_file(folders[0] / "agent-token", "bad\xff");
  EXPECT_EQ(find_api_token(std::nullopt, folders), "legacytok");
  write_file(folders[0] / "agent-token", "current\n");
  EXPECT_EQ(find_api_token(std::nullopt, folders), "current");
}

// A relative XDG_DATA_HOME is ignored in favour of HOME, an absolute one is used, and with neither
// set there are no folders to try.
TEST_F(TokenTest, FoldersFollowXdgDataHomeThenHome) {
  EXPECT_EQ(token_folders(), folders);
  ::setenv("XDG_DATA_HOME", "relative/path", 1);
  EXPECT_EQ(token_folders(), folders);
  ::setenv("XDG_DATA_HOME", "/elsewhere", 1);
  EXPECT_EQ(token_folders(), (std::vector<fs::path>{"/elsewhere/dev.zorvik.app", "/elsewhere/com.zorvik.app"}));
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  EXPECT_TRUE(token_folders().empty());
}

// A FIFO, a directory and a file of 8192 bytes in the current folder each count as absent, so the
// legacy token is used.
TEST_F(TokenTest, TokenFilesThatAreNotSmallRegularFilesAreSkipped) {
  write_file(folders[1] / "agent-token", "legacytok");
  fs::create_directories(folders[0]);
  // A FIFO in place of the token never holds the start.
  ASSERT_EQ(::mkfifo((folders[0] / "agent-token").c_str(), 0600), 0);
  EXPECT_EQ(find_api_token(std::nullopt, folders), "legacytok");
  fs::remove(folders[0] / "agent-token");
  fs::create_directory(folders[0] / "agent-token");
  EXPECT_EQ(find_api_token(std::nullopt, folders), "legacytok");
  fs::remove(folders[0] / "agent-token");
  write_file(folders[0] / "agent-token", std::string(8192, 'a'));
  EXPECT_EQ(find_api_token(std::nullopt, folders), "legacytok");
}

}  // namespace
}  // namespace zorvik_mcp
