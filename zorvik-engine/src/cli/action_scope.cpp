#include "zorvik/cli/action_scope.hpp"

#include <cstdio>
#include <utility>

namespace zorvik {
namespace {

// Runs the clean-up of a destructor: whatever fails there is reported and swallowed, since
// the destructor may run while an exception is already on its way.
template <class F>
void clean_up(const char* what, F&& f) noexcept {
  try {
    f();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s failed\n", what);
  }
}

}  // namespace

std::optional<ActionMark> ActionMark::take(CliState& cli, std::string key, std::optional<ActionKind> kind) {
  if (!mark_action_running(cli, key, kind)) return std::nullopt;
  if (kind) cli.publish_change();
  return ActionMark(cli, std::move(key), kind.has_value());
}

ActionMark::ActionMark(ActionMark&& other) noexcept
    : cli_(std::exchange(other.cli_, nullptr)), key_(std::move(other.key_)), announce_(other.announce_) {}

ActionMark::~ActionMark() {
  if (!cli_) return;
  clean_up("clearing an action's busy mark", [&] {
    clear_action_running(*cli_, key_);
    if (announce_) cli_->publish_change();
  });
}

ActionLogRun::ActionLogRun(CliState& cli, std::string key, const std::string& kind) : cli_(cli), key_(std::move(key)) {
  cli_.start_action_log(key_, kind);
}

ActionLogRun::~ActionLogRun() {
  if (finished_) return;
  clean_up("closing an action log", [&] { finish(false); });
}

void ActionLogRun::finish(bool ok) {
  if (finished_) return;
  finished_ = true;
  cli_.finish_action_log(key_, ok);
}

}  // namespace zorvik
