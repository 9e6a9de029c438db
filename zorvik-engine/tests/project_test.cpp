/*
 * Checks the JSON reader and writer for one project config and for the persisted store.
 * parse_project and parse_store take text and return a result whose error() holds a message;
 * project_to_json builds a nlohmann::json whose dump() must match exact text, and
 * project_from_json reads that back. Error messages are compared word for word, so any change to
 * their wording in the reader breaks these tests.
 */
#include "zorvik/project.hpp"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

// Only name, path and command are required; every other field falls back to empty, unset or false,
// and restart falls back to never.
TEST(ProjectJson, MinimalProjectReadsDefaults) {
  auto p = parse_project(R"({"name":"a","path":"/p","command":"c"})");
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->id, "");
  EXPECT_FALSE(p->note.has_value());
  EXPECT_FALSE(p->url.has_value());
  EXPECT_TRUE(p->env.empty());
  EXPECT_FALSE(p->url_auto);
  EXPECT_FALSE(p->no_ui);
  EXPECT_EQ(p->restart, RestartPolicy::never);
  EXPECT_TRUE(p->tags.empty());
  EXPECT_TRUE(p->stacks.empty());
}

// Keys come out in a fixed field order, not sorted; unset optional fields are left out, while env
// and restart are always written, even when empty or at their default.
TEST(ProjectJson, WritesOnlyWhatTheFormatAsksFor) {
  ProjectConfig p;
  p.id = "web";
  p.name = "Web";
  p.path = "/srv/web";
  p.command = "npm run dev";
  EXPECT_EQ(project_to_json(p).dump(),
            R"({"id":"web","name":"Web","path":"/srv/web","command":"npm run dev","env":{},"restart":"never"})");

  p.note = "n";
  // env is given out of order, and the dump lists its keys sorted by byte value: ALPHA, Mid, ZED.
  p.env = {{"ZED", "1"}, {"ALPHA", "2"}, {"Mid", "3"}};
  p.url = "http://localhost:3000";
  p.url_auto = true;
  p.no_ui = true;
  p.restart = RestartPolicy::on_failure;
  p.tags = {"a", "b"};
  // A stack with no version is written with no "version" key at all.
  p.stacks = {{"node", "20"}, {"rust", std::nullopt}};
  EXPECT_EQ(project_to_json(p).dump(),
            R"({"id":"web","name":"Web","note":"n","path":"/srv/web","command":"npm run dev",)"
            R"("env":{"ALPHA":"2","Mid":"3","ZED":"1"},"url":"http://localhost:3000","url_auto":true,)"
            R"("no_ui":true,"restart":"on_failure","tags":["a","b"],)"
            R"("stacks":[{"name":"node","version":"20"},{"name":"rust"}]})");

  // Dumping, parsing the text again and comparing with operator== checks that every field survives
  // the round trip.
  auto back = project_from_json(nlohmann::json::parse(project_to_json(p).dump()));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, p);
}

// A repeated known field is an error, but unknown and repeated unknown fields are ignored. A
// five-element array is read positionally, in the same order the writer uses (id, name, note,
// path, command), with null for the note.
TEST(ProjectJson, ReaderErrors) {
  struct Case {
    const char* text;
    const char* error;  // empty: accepted
  } cases[] = {
      {R"({"command":"c"})", "missing field `name`"},
      {R"({"name":"a","command":"c"})", "missing field `path`"},
      {R"({"name":"a","path":"/p"})", "missing field `command`"},
      {R"({"name":"a","name":"b","path":"/p","command":"c"})", "duplicate field `name`"},
      {R"({"name":"a","path":"/p","command":"c","restart":"sometimes"})",
       "unknown variant `sometimes`, expected one of `always`, `on_failure`, `never`"},
      {R"({"name":"a","path":"/p","command":"c","restart":null})", "invalid type: null, expected enum RestartPolicy"},
      {R"({"name":5,"path":"/p","command":"c"})", "invalid type: integer `5`, expected a string"},
      {R"({"name":"a","path":"/p","command":"c","env":{"A":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"name":"a","path":"/p","command":"c","url_auto":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"name":"a","path":"/p","command":"c","stacks":[{"version":"1"}]})", "missing field `name`"},
      {R"("text")", "invalid type: string \"text\", expected struct ProjectConfig"},
      {R"(["id","n"])", "invalid length 3, expected struct ProjectConfig with 12 elements"},
      {R"(["id"])", "invalid length 1, expected struct ProjectConfig with 12 elements"},
      {R"(["id","n",null,"/p","c"])", ""},
      {R"({"name":"a","path":"/p","command":"c","note":null,"port":3000,"x":{"y":[1]},"x":2})", ""},
  };
  for (const auto& c : cases) {
    auto p = parse_project(c.text);
    // An empty expected message means the text must be accepted.
    if (*c.error == '\0') {
      EXPECT_TRUE(p.ok()) << c.text << " -> " << (p.ok() ? "" : p.error());
    } else {
      // ASSERT stops the test here, so error() is never read from a successful result.
      ASSERT_FALSE(p.ok()) << c.text;
      EXPECT_EQ(p.error(), c.error) << c.text;
    }
  }
}

// Pretty-printed with two-space indents and no newline after the closing brace.
TEST(StoreJson, EmptyStoreIsFourLines) {
  EXPECT_EQ(dump_store(PersistedStore{}), "{\n  \"version\": 1,\n  \"projects\": []\n}");
}

// version must be present but any value is accepted; runtime maps a project id to a hint holding a
// process group id and a start time.
TEST(StoreJson, ReadsAnyVersionAndRuntime) {
  auto s = parse_store(R"({"version":7,"projects":[{"name":"a","path":"/p","command":"c","id":"x"}],
                           "runtime":{"x":{"pgid":42,"started_at_ms":1700000000000}}})");
  ASSERT_TRUE(s.ok()) << s.error();
  ASSERT_EQ(s->projects.size(), 1u);
  // The extra parentheses keep the comma in the brace initialiser out of the macro's argument
  // list.
  EXPECT_EQ((s->runtime.at("x")), (RuntimeHint{42, 1700000000000}));

  EXPECT_EQ(parse_store(R"({"projects":[]})").error(), "missing field `version`");
  EXPECT_EQ(parse_store(R"({"version":1,"projects":[],"runtime":{"x":{"pgid":1}}})").error(),
            "missing field `started_at_ms`");
  // Text after the object, a cut-off object and empty input all fail.
  EXPECT_FALSE(parse_store(R"({"version":1,"projects":[]} x)").ok());
  EXPECT_FALSE(parse_store("{").ok());
  EXPECT_FALSE(parse_store("").ok());
}

}  // namespace
}  // namespace zorvik
