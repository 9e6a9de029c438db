/*
 * Checks the scope guards around a tool action: ActionMark::take claims a key in the shared
 * CliState and ActionLogRun opens that key's action log. Both must undo their effect when their
 * scope ends, even through an exception. The tests count announcements on cli_events and read
 * running_actions and action_logs afterwards to see the claim released, the log closed as failed,
 * and the key free to take again.
 */
#include "zorvik/cli/action_scope.hpp"

#include <gtest/gtest.h>

#include "test_env.hpp"

namespace zorvik {
namespace {
using testing::TempHome;

TEST(ActionScope, MarkClearedAndLogClosedWhenTheRunThrows) {
  TempHome home;
  auto s = CliState::load(home / "data/cli-cache.json", home / "data/cli-user.json");
  auto rx = s->cli_events.subscribe();
  try {
    auto mark = ActionMark::take(*s, "k", ActionKind::update);
    ASSERT_TRUE(mark);
    EXPECT_FALSE(ActionMark::take(*s, "k", std::nullopt));
    ActionLogRun log(*s, "k", "update");
    log.append("half way\n");
    throw std::runtime_error("the run failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(running_actions_copy(s->running_actions).empty());
  int announced = 0;
  for (auto r = rx.try_recv(); r.has_value(); r = rx.try_recv()) ++announced;
  EXPECT_EQ(announced, 2);  // marked, cleared
  auto log = s->action_logs.copy().at("k");
  EXPECT_FALSE(log.running);
  EXPECT_EQ(log.ok, false);
  EXPECT_EQ(log.text, "half way\n");
  EXPECT_TRUE(ActionMark::take(*s, "k", std::nullopt));
}

TEST(ActionScope, CheckMarkIsUnlistedAndUnannounced) {
  TempHome home;
  auto s = CliState::load(std::nullopt, std::nullopt);
  auto rx = s->cli_events.subscribe();
  {
    auto mark = ActionMark::take(*s, "k", std::nullopt);
    ASSERT_TRUE(mark);
    EXPECT_TRUE(running_actions_copy(s->running_actions).empty());
    // A check mark, taken with no kind, still blocks an action on the same key until its scope
    // ends, although nothing lists or announces it.
    EXPECT_FALSE(ActionMark::take(*s, "k", ActionKind::uninstall));
  }
  EXPECT_FALSE(rx.try_recv().has_value());
  EXPECT_TRUE(ActionMark::take(*s, "k", ActionKind::uninstall));
}

}  // namespace
}  // namespace zorvik
