#pragma once
// The scope of one tool action or user command: the tool's busy mark and its action log,
// each held by an object that clears or closes it when the run ends, whichever way it ends:
// a result, an exception, or a cancelled task whose frame is destroyed. So no tool stays busy,
// and no log stays "running", until the program restarts.
//
// Both are used by one run on one task; their methods and destructors take only the
// catalog's blocking locks (never across an await) and never throw.

#include <optional>
#include <string>
#include <string_view>

#include "zorvik/cli/state.hpp"

namespace zorvik {

// A tool's busy mark for one run (mark_action_running). A kind is listed among the running
// actions and announced when set and when cleared; a user check (no kind) is not listed, but
// makes the tool busy all the same.
class ActionMark {
 public:
  // Marks `key`; nothing (and nothing changed) when the key already has a run: the caller
  // then refuses with "action_in_progress".
  static std::optional<ActionMark> take(CliState& cli, std::string key, std::optional<ActionKind> kind);

  ActionMark(ActionMark&& other) noexcept;
  ActionMark& operator=(ActionMark&&) = delete;
  ActionMark(const ActionMark&) = delete;
  ~ActionMark();  // clears the mark (and announces it for a kind)

 private:
  ActionMark(CliState& cli, std::string key, bool announce) : cli_(&cli), key_(std::move(key)), announce_(announce) {}
  CliState* cli_;  // null once moved from
  std::string key_;
  bool announce_;
};

// One run's action log: started (start_action_log) when made; finish() closes it with the
// run's result; destroyed unfinished, it closes it as failed.
class ActionLogRun {
 public:
  ActionLogRun(CliState& cli, std::string key, const std::string& kind);
  ActionLogRun(const ActionLogRun&) = delete;
  ActionLogRun& operator=(const ActionLogRun&) = delete;
  ~ActionLogRun();

  void append(std::string_view chunk) { cli_.append_action_log(key_, chunk); }
  // Closes the log with `ok`; later calls do nothing.
  void finish(bool ok);

 private:
  CliState& cli_;
  std::string key_;
  bool finished_ = false;
};

}  // namespace zorvik
