/*
 * Checks read_page_message on raw text a page might post. Each accepted kind is rendered to a
 * short string. Every malformed input, including invalid JSON and members of the wrong type, must
 * yield no message without throwing.
 */
#include "bridge/page_message.hpp"

#include <gtest/gtest.h>

namespace zorvik_app {
namespace {
using nlohmann::json;

// What a page posts is read without throwing: a member of the wrong type is no message.
TEST(PageMessage, ReadsEachKindAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    const char* read;  // "-" for no message
  };
  // When absent, invoke args become {} and emit payload becomes null. Narrow keys come back sorted
  // and deduplicated, and an explicit null means all keys. A missing keys member, a string, or any
  // non-string entry rejects the whole message.
  const Case cases[] = {
      {R"({"kind":"invoke","id":"n:1","command":"get_locale","args":{"a":1}})", "invoke n:1 get_locale {\"a\":1}"},
      {R"({"kind":"invoke","id":"n:2","command":"get_locale"})", "invoke n:2 get_locale {}"},
      {R"({"kind":"invoke","id":"n:3","command":"x","args":5})", "invoke n:3 x 5"},
      {R"({"kind":"emit","event":"e","payload":[1]})", "emit e [1]"},
      {R"({"kind":"emit","event":"e"})", "emit e null"},
      {R"({"kind":"listen","event":"service-log"})", "listen service-log"},
      {R"({"kind":"listen","event":["service-log"]})", "-"},
      {R"({"kind":"narrow","event":"service-log","keys":["b","a","b"]})", "narrow service-log [a,b]"},
      {R"({"kind":"narrow","event":"service-log","keys":[]})", "narrow service-log []"},
      {R"({"kind":"narrow","event":"service-log","keys":null})", "narrow service-log all"},
      {R"({"kind":"narrow","event":"service-log"})", "-"},
      {R"({"kind":"narrow","event":"service-log","keys":"a"})", "-"},
      {R"({"kind":"narrow","event":"service-log","keys":["a",1]})", "-"},
      {R"({"kind":"narrow","keys":[]})", "-"},
      {R"({"kind":5})", "-"},
      {R"({"kind":null,"id":"n","command":"get_locale"})", "-"},
      {R"({"kind":["invoke"],"id":"n","command":"get_locale"})", "-"},
      {R"({"kind":"invoke","id":1,"command":"get_locale"})", "-"},
      {R"({"kind":"invoke","id":"n","command":{}})", "-"},
      {R"({"kind":"invoke","id":"n"})", "-"},
      {R"({"kind":"emit","event":5})", "-"},
      {R"({"kind":"other","id":"n","command":"get_locale"})", "-"},
      {R"({"id":"n","command":"get_locale"})", "-"},
      {R"([1])", "-"},
      {"xxxx", "-"},
      {"", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<PageMessage> m;
    // Bad input must come back as an empty optional, not an exception.
    ASSERT_NO_THROW(m = read_page_message(c.text));
    std::string read = "-";
    if (m && m->kind == PageMessage::Kind::kInvoke) read = "invoke " + m->id + " " + m->command + " " + m->args.dump();
    if (m && m->kind == PageMessage::Kind::kEmit) read = "emit " + m->event + " " + m->payload.dump();
    if (m && m->kind == PageMessage::Kind::kListen) read = "listen " + m->event;
    if (m && m->kind == PageMessage::Kind::kNarrow) {
      read = "narrow " + m->event + " ";
      // An empty keys optional stands for the explicit null and renders as "all", distinct from an
      // empty list.
      if (!m->keys) {
        read += "all";
      } else {
        std::string list;
        for (const auto& k : *m->keys) list += (list.empty() ? "" : ",") + k;
        read += "[" + list + "]";
      }
    }
    EXPECT_EQ(read, c.read);
  }
}

}  // namespace
}  // namespace zorvik_app
