/*
 * Checks that each EngineError factory sets its kind and builds its message from a fixed text plus
 * its argument; an empty argument gives just the fixed part.
 */
#include "zorvik/engine_error.hpp"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

// The kinds without an argument have fixed messages. not_found, id_exists, spawn_failed, io and
// config_parse put their text after a prefix and a colon.
TEST(EngineError, EveryKindHasItsMessage) {
  struct Case {
    EngineError error;
    EngineError::Kind kind;
    const char* message;
  } cases[] = {
      {EngineError::not_found("web"), EngineError::Kind::not_found, "project not found: web"},
      {EngineError::not_found(""), EngineError::Kind::not_found, "project not found: "},
      {EngineError::id_exists("web"), EngineError::Kind::id_exists, "project id already exists: web"},
      {EngineError::already_running(), EngineError::Kind::already_running, "service is already running"},
      {EngineError::not_running(), EngineError::Kind::not_running, "service is not running"},
      {EngineError::starting(), EngineError::Kind::starting, "service is starting, please wait"},
      {EngineError::spawn_failed("project name must not be empty"), EngineError::Kind::spawn_failed,
       "failed to start: project name must not be empty"},
      {EngineError::io("No such file or directory (os error 2)"), EngineError::Kind::io,
       "IO error: No such file or directory (os error 2)"},
      {EngineError::config_parse("expected value at line 1 column 1"), EngineError::Kind::config_parse,
       "config parse error: expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.message(), c.message);
  }
  // payload returns the argument alone, without the message prefix.
  EXPECT_EQ(EngineError::not_found("web").payload(), "web");
}

}  // namespace
}  // namespace zorvik
