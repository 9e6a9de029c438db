/*
 * Tests load_or_create_api_token on token files in a temporary home. When the file holds a token,
 * its content is reused with surrounding white space trimmed, and the file itself stays byte for
 * byte as it was. A missing, blank or non-UTF-8 file is replaced by a new token of 64 lowercase
 * hex characters, and the next call reads that token back. In every case that succeeds, the file
 * ends at mode 0600. A symbolic link in the token's place and a parent folder that cannot be
 * created both give an error instead of a token.
 */
#include "zorvik/api/api_token.hpp"

#include <sys/stat.h>

#include "../../zorvik-engine/tests/test_env.hpp"

namespace zorvik::testing {
namespace {
namespace fs = std::filesystem;

// Keeps only the permission bits (mode & 0777), so the result can be compared with 0600 whatever
// the file type bits are.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

// A generated token as these tests expect it: exactly 64 characters, each a lowercase hexadecimal
// digit.
bool is_new_token(const std::string& t) {
  return t.size() == 64 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(ApiToken, ReusesATrimmedTokenAndTightensTheMode) {
  TempHome home;
  struct Case {
    std::string content;
    std::string token;
  };
  for (auto& c : std::vector<Case>{{std::string(64, 'c') + "\n", std::string(64, 'c')},
                                   {"  abc \t", "abc"},
                                   {"\xe3\x80\x80tok\xc2\xa0", "tok"}}) {
    auto file = home / "data/agent-token";
    write_file(file, c.content);
    // Opens the file to group and others (0644), so each case shows that the call tightens it back
    // to 0600.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    auto got = api::load_or_create_api_token(file);
    ASSERT_TRUE(got.ok()) << got.error().detail;
    EXPECT_EQ(*got, c.token);
    EXPECT_EQ(read_file(file), c.content);  // left as it was
    EXPECT_EQ(mode_of(file), 0600u);
  }
}

TEST(ApiToken, MakesANewTokenWhenTheFileIsOfNoUse) {
  TempHome home;
  struct Case {
    const char* name;
    std::optional<std::string> content;
  };
  for (auto& c : std::vector<Case>{{"missing, with its folders", std::nullopt},
                                   {"only white space", std::string(" \n\t ")},
                                   {"not UTF-8", std::string("\xff\xfe token")}}) {
    // Each case gets its own nested folder, so the "missing" case also shows that absent parent
    // folders are created.
    auto file = home / (std::string("d/") + c.name + "/agent-token");
    if (c.content) write_file(file, *c.content);
    auto got = api::load_or_create_api_token(file);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().detail;
    EXPECT_TRUE(is_new_token(*got)) << c.name;
    EXPECT_EQ(read_file(file), *got) << c.name;
    EXPECT_EQ(mode_of(file), 0600u) << c.name;
    EXPECT_EQ(*api::load_or_create_api_token(file), *got) << c.name;  // the next call reads it back
  }
  // Two separate files get different tokens, so a new token is not a fixed value.
  EXPECT_NE(*api::load_or_create_api_token(home / "x/agent-token"), *api::load_or_create_api_token(home / "y/agent-token"));
}

TEST(ApiToken, NeverFollowsASymbolicLink) {
  TempHome home;
  auto target = home / "elsewhere";
  write_file(target, "secret-of-someone-else");
  fs::create_directories(home / "data");
  fs::create_symlink(target, home / "data/agent-token");
  auto got = api::load_or_create_api_token(home / "data/agent-token");
  EXPECT_FALSE(got.ok());
  EXPECT_EQ(read_file(target), "secret-of-someone-else");
}

TEST(ApiToken, AFolderThatCannotBeMadeIsAnError) {
  TempHome home;
  write_file(home / "file", "x");
  auto got = api::load_or_create_api_token(home / "file/agent-token");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code, "io");
}

}  // namespace
}  // namespace zorvik::testing
