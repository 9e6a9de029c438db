/*
 * Tests window appearance: a reduce-transparency watcher that polls a setting and, on each change,
 * tells the pages and switches the window's translucency. Also covers start-up when no main window
 * exists, and the single stderr line printed when translucency cannot be applied.
 */
#include "window_appearance.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "app_fixture.hpp"

namespace zorvik_app {
namespace {
using testing::AppFixture;
using namespace std::chrono_literals;

class WindowAppearance : public AppFixture {};

TEST_F(WindowAppearance, WatcherFollowsTheSettingAndTellsThePages) {
  // The setting over successive passes: on, on, off, off, ...
  auto pass = std::make_shared<std::atomic<int>>(0);
  // Passes 0..: false, true, true, false, false and so on, against an initial value of false.
  // Changes come at pass 1 and pass 3, giving "true" then "false", and translucency off then on.
  auto setting = [pass] {
    int n = pass->fetch_add(1);
    return n == 1 || n == 2;
  };
  runtime.spawn(reduce_transparency_watcher(shell, "main", false, setting, 20ms), "watcher");
  ASSERT_TRUE(shell.wait_until([](const auto& events) { return events.size() >= 2; }));
  // Waiting past pass 6 lets several unchanged polls run, which shows that no third event follows.
  ASSERT_TRUE(zorvik::testing::eventually([&] { return pass->load() > 6; }));
  auto events = shell.events();
  ASSERT_EQ(events.size(), 2u) << "one event per change, none while the setting stays";
  EXPECT_EQ(events[0].name, "reduce-transparency");
  EXPECT_EQ(events[0].payload, "true");
  EXPECT_EQ(events[1].payload, "false");
  EXPECT_EQ(shell.translucency_calls(), (std::vector<std::string>{"main off", "main on"}));
}

// With no "main" window, neither call touches translucency. Once the window exists, start-up turns
// translucency on.
TEST_F(WindowAppearance, StartUpWithoutAMainWindowDoesNothing) {
  start_window_appearance(app);
  schedule_redraws(app);
  EXPECT_TRUE(shell.translucency_calls().empty());
  shell.windows.insert("main");
  start_window_appearance(app);
  EXPECT_EQ(shell.translucency_calls(), std::vector<std::string>{"main on"});
}

// Two failed applies, one to turn translucency on and one to turn it off, produce a single line in
// all.
TEST_F(WindowAppearance, FailedTranslucencyFallsBackToSolidWithOneLine) {
  shell.can_be_translucent = false;
  ::testing::internal::CaptureStderr();
  apply_vibrancy(shell, "main", true);
  apply_vibrancy(shell, "main", false);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "vibrancy apply failed (falling back to solid color): the screen is not composited\n");
}

}  // namespace
}  // namespace zorvik_app
