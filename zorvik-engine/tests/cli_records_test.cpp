/*
 * Tests how tool records, user entries, user patches and action logs are read from JSON and
 * written back. Each reader returns an empty result for refused input, so the tests check refusals
 * by truthiness. For accepted input they compare the exact compact dump, which pins down the order
 * members are written in and which members are left out.
 */
#include "zorvik/cli/records.hpp"

#include <gtest/gtest.h>

namespace zorvik {
namespace {
using nlohmann::json;

// Reads a tool from `in` and writes it again; nullopt when the tool is refused.
std::optional<std::string> tool_round_trip(const std::string& in) {
  // json::parse throws on malformed text, and every input here is well formed, so only the
  // reader's own refusals are exercised.
  auto t = cli_tool_from_json(json::parse(in));
  if (!t) return std::nullopt;
  // dump() with no indent gives compact text, so a different member order fails the string
  // comparison.
  return to_json(*t).dump();
}

// The four members every table case starts from; each case appends its own members after these
// before the closing brace is added.
constexpr const char* kBase = R"("key":"k","name":"n","path":"/p","source":"npm")";
// Written prefix of every accepted tool: version is always written, as null when absent. The
// closing brace is left off so each case's tail supplies it.
constexpr const char* kBaseOut = R"({"key":"k","name":"n","path":"/p","source":"npm","version":null)";

TEST(CliToolJson, ReadAndWriteBackTable) {
  struct Case {
    std::string extra;                // members added to the four required ones
    std::optional<std::string> tail;  // what follows `version` on writing; nullopt: refused
  };
  // Tail when nothing extra is written: attribution defaults to kind unknown and comes last.
  const std::string unknown = R"(,"attribution":{"kind":"unknown"}})";
  // Accepted rows show false cask/cli_missing and unknown members dropped, and attribution and
  // version_history members reordered. Refused rows show null accepted for version and latest but
  // not for cask or attribution, and numbers that must be non-negative integers (-1, 1.5, 1e3 and
  // "5" fail).
  const Case cases[] = {
      {"", unknown},
      {R"(,"version":null,"latest":null)", unknown},
      {R"(,"cask":false,"cli_missing":false)", unknown},
      {R"(,"cask":true,"cli_missing":true)", R"(,"cask":true,"cli_missing":true,"attribution":{"kind":"unknown"}})"},
      {R"(,"extra":5)", unknown},
      {R"(,"used_by":[{"id":"a","name":"A"},"B"])", R"(,"used_by":[{"id":"a","name":"A"},"B"],"attribution":{"kind":"unknown"}})"},
      {R"(,"attribution":{"evidence":"e","kind":"inferred","at_ms":3})",
       R"(,"attribution":{"kind":"inferred","evidence":"e","at_ms":3}})"},
      {R"(,"version_history":[{"iso_time":"t","version":"1"}])",
       R"(,"version_history":[{"version":"1","iso_time":"t"}],"attribution":{"kind":"unknown"}})"},
      {R"(,"agent_confidence":"sniffed","login_state":false,"code_signed":true,"file_size":0)",
       R"(,"agent_confidence":"sniffed","file_size":0,"code_signed":true,"login_state":false,"attribution":{"kind":"unknown"}})"},
      // refused
      {R"(,"cask":null)", std::nullopt},
      {R"(,"attribution":null)", std::nullopt},
      {R"(,"checked_at_ms":-1)", std::nullopt},
      {R"(,"file_size":1.5)", std::nullopt},
      {R"(,"installed_at_ms":1e3)", std::nullopt},
      {R"(,"installed_at_ms":"5")", std::nullopt},
      {R"(,"used_by":[{"id":"a"}])", std::nullopt},
      {R"(,"used_by":[5])", std::nullopt},
      {R"(,"agent_confidence":"maybe")", std::nullopt},
      {R"(,"attribution":{"kind":"someone"})", std::nullopt},
      {R"(,"attribution":{})", std::nullopt},
      {R"(,"bins":["a",1])", std::nullopt},
      {R"(,"login_state":"yes")", std::nullopt},
  };
  for (auto& c : cases) {
    // Tags any failure with the members that case added.
    SCOPED_TRACE(c.extra);
    auto out = tool_round_trip("{" + std::string(kBase) + c.extra + "}");
    if (!c.tail) {
      EXPECT_FALSE(out);
      continue;
    }
    // ASSERT guards the dereference below, but its failure ends the whole test, not just this
    // case.
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, kBaseOut + *c.tail);
  }
  // An empty list stays an empty list (bins comes before version).
  EXPECT_EQ(tool_round_trip("{" + std::string(kBase) + R"(,"bins":[]})"),
            R"({"key":"k","name":"n","path":"/p","source":"npm","bins":[],"version":null,"attribution":{"kind":"unknown"}})");
}

TEST(CliToolJson, RequiredMembersAndWords) {
  // Removes each required member in turn from an otherwise valid tool.
  for (const char* missing : {"key", "name", "path", "source"}) {
    json j = json::parse("{" + std::string(kBase) + "}");
    j.erase(missing);
    EXPECT_FALSE(cli_tool_from_json(j)) << missing;
  }
  // All ten source words are accepted and to_word gives the same word back. An empty path is
  // accepted too.
  for (auto s : {"homebrew", "npm", "pnpm", "bun", "cargo", "pipx", "go", "npx", "standalone", "unknown"}) {
    auto t = cli_tool_from_json(json{{"key", "k"}, {"name", "n"}, {"path", ""}, {"source", s}});
    ASSERT_TRUE(t) << s;
    EXPECT_EQ(to_word(t->source), s);
  }
  // A source word outside the list refuses the whole tool.
  EXPECT_FALSE(cli_tool_from_json(json{{"key", "k"}, {"name", "n"}, {"path", ""}, {"source", "apt"}}));
  // The same values as an array are refused: only an object is read.
  EXPECT_FALSE(cli_tool_from_json(json::array({"k", "n", "", "npm"})));
}

TEST(CliToolJson, LaterOfTwoEqualMembersCounts) {
  // The parsed text holds two "name" members; the test pins that the later value is the one kept.
  auto t = cli_tool_from_json(json::parse(R"({"key":"k","name":"a","name":"b","path":"","source":"go"})"));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name, "b");
}

TEST(CliUserEntryJson, ReadAndWriteBack) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"{}", "{}"},
      {R"({"attribution":{"ai":{}}})", R"({"attribution":{"ai":{}}})"},
      {R"({"attribution":{"ai":{"agent":null,"x":1}}})", R"({"attribution":{"ai":{}}})"},
      {R"({"attribution":{"ai":{"agent":"Codex"}}})", R"({"attribution":{"ai":{"agent":"Codex"}}})"},
      {R"({"kind":"tool","attribution":"mine","pinned":true,"ignored":false,"note":"n"})",
       R"({"note":"n","attribution":"mine","pinned":true,"kind":"tool"})"},
      {R"({"attribution":"ai"})", nullptr},
      {R"({"attribution":{"ai":"x"}})", nullptr},
      {R"({"kind":"robot"})", nullptr},
      {R"({"pinned":null})", nullptr},
      {R"({"repo_url":7})", nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto e = user_entry_from_json(json::parse(c.in));
    if (!c.out) {
      EXPECT_FALSE(e);
      continue;
    }
    // error() gives the reader's reason, shown if an accepted case is refused.
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(to_json(*e).dump(), c.out);
  }
}

TEST(CliUserPatch, Rules) {
  CliUserEntry entry;
  entry.note = "old";
  entry.kind = ToolKind::agent;
  entry.repo_url = "https://x.org/a/b";

  // Inside this void lambda, ASSERT returns only from the lambda: the patch is skipped and the
  // test goes on.
  auto apply = [&](const char* patch) {
    auto p = user_patch_from_json(json::parse(patch));
    ASSERT_TRUE(p) << patch;
    apply_user_patch(entry, *p);
  };
  // A null note leaves the stored note alone, just as an absent one does.
  apply(R"({"note":null})");
  EXPECT_EQ(entry.note, "old");
  apply(R"({})");
  EXPECT_EQ(entry.note, "old");
  // Note text is stored untrimmed.
  apply(R"({"note":"  word  "})");
  EXPECT_EQ(entry.note, "  word  ");
  // Whitespace-only note and empty repo_url clear their fields rather than storing blanks.
  apply(R"({"note":"   ","repo_url":""})");
  EXPECT_FALSE(entry.note);
  EXPECT_FALSE(entry.repo_url);
  // clear_kind wins over a kind given in the same patch.
  apply(R"({"kind":"tool","clear_kind":true})");
  EXPECT_FALSE(entry.kind);
  // The nested ai.agent form becomes UserAttribution{true, "Claude"}.
  apply(R"({"attribution":{"ai":{"agent":"Claude"}},"pinned":true,"ignored":true})");
  EXPECT_EQ(entry.attribution, (UserAttribution{true, "Claude"}));
  EXPECT_TRUE(entry.pinned && entry.ignored);
  // clear_attribution false changes nothing, while pinned false does take effect.
  apply(R"({"clear_attribution":false,"pinned":false})");
  EXPECT_TRUE(entry.attribution);
  EXPECT_FALSE(entry.pinned);
  apply(R"({"clear_attribution":true})");
  EXPECT_FALSE(entry.attribution);
  // A wrongly typed member is refused by the patch reader itself, before any apply.
  EXPECT_FALSE(user_patch_from_json(json::parse(R"({"pinned":"yes"})")));
}

TEST(CliActionLogJson, OkIsWrittenAsNullUntilKnown) {
  // An absent ok reads as unset and is written as null, placed between running and text.
  auto l = action_log_from_json(json::parse(R"({"kind":"check","running":true,"text":"","updated_at_ms":5})"));
  ASSERT_TRUE(l);
  EXPECT_FALSE(l->ok);
  EXPECT_EQ(to_json(*l).dump(), R"({"kind":"check","running":true,"ok":null,"text":"","updated_at_ms":5})");
  // running is required and updated_at_ms must not be negative.
  EXPECT_FALSE(action_log_from_json(json::parse(R"({"kind":"check","text":"","updated_at_ms":5})")));
  EXPECT_FALSE(action_log_from_json(json::parse(R"({"kind":"check","running":false,"text":"","updated_at_ms":-5})")));
}

}  // namespace
}  // namespace zorvik
