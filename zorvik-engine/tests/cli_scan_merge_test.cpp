// The merge of a scan into the catalog: a table of catalogs before, scans, and catalogs
// after, plus the side effects (files, events, action logs, user entries).
#include "zorvik/cli/state.hpp"

#include <gtest/gtest.h>

#include "test_env.hpp"

namespace zorvik {
namespace {
namespace fs = std::filesystem;
using testing::TempHome;
using testing::write_file;

class ScanMerge : public ::testing::Test {
 protected:
  // The constructor writes the file behind on_disk() before any case runs, so a stored tool
  // pointing there still counts as installed, while gone() is never created.
  ScanMerge() { write_file(on_disk(), "#!/bin/sh\n"); }

  // A file that exists, and a path where nothing is.
  std::string on_disk() const { return (home_ / "bin/present").string(); }
  std::string gone() const { return (home_ / "bin/gone").string(); }

  // Builds a bare catalog entry with every other field at its default, which the expected maps
  // rely on because they compare whole entries.
  static CliTool t(const std::string& key, const std::string& name, const std::string& path) {
    return CliTool{.key = key, .name = name, .path = path};
  }
  // The agent is set only when one is given, so attr(kind) leaves it at its default and compares
  // equal to other agent-less attributions of that kind.
  static Attribution attr(AttributionKind kind, const char* agent = nullptr) {
    Attribution a{.kind = kind};
    if (agent) a.agent = agent;
    return a;
  }

  // Neither file exists under the fresh home, so the state loads empty and the catalog is then
  // overwritten with the case's starting tools.
  std::unique_ptr<CliState> state_with(const ToolMap& before) {
    auto s = CliState::load(home_ / "data/cli-cache.json", home_ / "data/cli-user.json");
    *s->tools.lock() = before;
    return s;
  }

  TempHome home_;
};

TEST_F(ScanMerge, CatalogBeforeAndAfter) {
  // Each case runs one apply_scan on a fresh state: local_data names agent slots whose data is
  // still present, keep_demo goes straight to apply_scan, and running marks tools with an action
  // in progress.
  struct Case {
    const char* name;
    ToolMap before;
    ToolMap scan;
    ToolMap after;
    std::vector<AgentSlot> local_data = {};
    bool keep_demo = false;
    RunningActions running = {};
  };
  // Copies the tool, lets the lambda edit the copy and returns it, so the shared const fixtures
  // below never change between cases.
  auto with = [](CliTool tool, auto change) {
    change(tool);
    return tool;
  };
  const CliTool a = t("npm:a:a", "a", gone());
  // looked_up carries registry and file details that a plain scan does not report; the first case
  // expects all of them, version, file size and signing included, to survive a scan that finds the
  // same key.
  const CliTool looked_up = with(a, [](CliTool& x) {
    x.latest = "2.0.0";
    x.checked_at_ms = 100;
    x.description = "d";
    x.license = "MIT";
    x.version_history = std::vector<VersionPoint>{{"2.0.0", "2024"}};
    x.version = "1.0.0";
    x.file_size = 9;
    x.code_signed = true;
  });
  const CliTool claude_npm = with(t("npm:@anthropic-ai/claude-code:claude", "claude", gone()),
                                  [](CliTool& x) { x.package = "@anthropic-ai/claude-code"; });
  const CliTool claude_brew = with(t("brew:claude-code:claude", "claude", "/opt/homebrew/bin/claude"),
                                   [](CliTool& x) { x.package = "claude-code"; });
  // A pending report has an empty path, a package and an agent attribution, as an install leaves
  // it before any scan has found the tool.
  const CliTool pending = with(t("pending:x", "x", ""), [](CliTool& p) {
    p.package = "pkg-x";
    p.attribution = attr(AttributionKind::agent, "codex");
    p.installed_at_ms = 5;
  });
  const CliTool x_scanned = with(t("npm:pkg-x:x", "x", gone()), [](CliTool& x) { x.package = "pkg-x"; });

  // Among the cases below, a stored tool missing from the scan is dropped when its path is gone or
  // empty and kept when the file exists or an action runs on it. An agent tool whose slot is in
  // local_data is kept with cli_missing set, unless the scan finds the same agent under another
  // key. Demo entries keep their stored form when keep_demo is true, ignoring the scan's rename. A
  // stored sniffed confidence is dropped, a known one carried.
  Case cases[] = {
      {"registry data survives; the scan's own wins",
       {{a.key, looked_up}},
       {{a.key, a}, {"npm:b:b", with(t("npm:b:b", "b", gone()), [](CliTool& x) { x.latest = "3"; })}},
       {{a.key, looked_up}, {"npm:b:b", with(t("npm:b:b", "b", gone()), [](CliTool& x) { x.latest = "3"; })}}},
      {"scan's latest keeps its own checked time (absent)",
       {{a.key, looked_up}},
       {{a.key, with(a, [](CliTool& x) { x.latest = "3.0.0"; })}},
       {{a.key, with(looked_up, [](CliTool& x) {
          // The scan brought its own latest without a check time, so the stored time 100 is not
          // kept beside it and the merged entry has none.
          x.latest = "3.0.0";
          x.checked_at_ms.reset();
        })}}},
      {"stored manual beats a scanned agent",
       {{a.key, with(a, [&](CliTool& x) { x.attribution = attr(AttributionKind::manual); })}},
       {{a.key, with(a, [&](CliTool& x) { x.attribution = attr(AttributionKind::agent, "claude"); })}},
       {{a.key, with(a, [&](CliTool& x) { x.attribution = attr(AttributionKind::manual); })}}},
      {"scanned agent beats stored inferred; equal ranks keep the stored",
       {{a.key, with(a, [&](CliTool& x) { x.attribution = attr(AttributionKind::inferred); })},
        {"npm:b:b", with(t("npm:b:b", "b", gone()), [&](CliTool& x) {
           // Stored and scanned both rank inferred, so the stored evidence "old" wins over the
           // scan's "new".
           x.attribution = attr(AttributionKind::inferred);
           x.attribution.evidence = "old";
         })}},
       {{a.key, with(a, [&](CliTool& x) { x.attribution = attr(AttributionKind::agent, "claude"); })},
        {"npm:b:b", with(t("npm:b:b", "b", gone()), [&](CliTool& x) {
           x.attribution = attr(AttributionKind::inferred);
           x.attribution.evidence = "new";
         })}},
       {{a.key, with(a, [&](CliTool& x) { x.attribution = attr(AttributionKind::agent, "claude"); })},
        {"npm:b:b", with(t("npm:b:b", "b", gone()), [&](CliTool& x) {
           x.attribution = attr(AttributionKind::inferred);
           x.attribution.evidence = "old";
         })}}},
      {"install report answered by the scan",
       {{pending.key, pending}},
       {{x_scanned.key, x_scanned}},
       {{x_scanned.key, with(x_scanned, [&](CliTool& x) {
          // The report's package pkg-x matches the scanned tool's, so the report's agent
          // attribution and install time 5 move onto it and the pending entry is gone from the
          // result.
          x.attribution = pending.attribution;
          x.installed_at_ms = 5;
        })}}},
      {"report without package answers any package; unanswered report stays",
       {{"pending:y", t("pending:y", "x", "")}, {"pending:z", t("pending:z", "z", "")}},
       {{x_scanned.key, x_scanned}},
       {{x_scanned.key, x_scanned}, {"pending:z", t("pending:z", "z", "")}}},
      {"an agent's report outlives a tool found with only an inferred attribution",
       {{pending.key, pending}},
       {{x_scanned.key, with(x_scanned, [&](CliTool& x) { x.attribution = attr(AttributionKind::inferred); })}},
       {{x_scanned.key, with(x_scanned, [&](CliTool& x) { x.attribution = attr(AttributionKind::inferred); })},
        {pending.key, pending}}},
      {"a report is answered by a tool of its rank or higher",
       {{pending.key, pending}, {"pending:y", with(t("pending:y", "y", ""), [&](CliTool& p) {
                                   // Manual x answers the agent report and keeps its manual
                                   // attribution, and inferred y answers the inferred,
                                   // package-less report by name, so both pending entries are
                                   // removed.
                                   p.attribution = attr(AttributionKind::inferred);
                                 })}},
       {{x_scanned.key, with(x_scanned, [&](CliTool& x) { x.attribution = attr(AttributionKind::manual); })},
        {"npm:y:y", with(t("npm:y:y", "y", gone()), [&](CliTool& x) { x.attribution = attr(AttributionKind::inferred); })}},
       {{x_scanned.key, with(x_scanned, [&](CliTool& x) { x.attribution = attr(AttributionKind::manual); })},
        {"npm:y:y", with(t("npm:y:y", "y", gone()), [&](CliTool& x) { x.attribution = attr(AttributionKind::inferred); })}}},
      {"vanished: deleted goes, on disk stays, busy stays",
       {{"bin:gone:/x", t("bin:gone:/x", "gone", gone())},
        {"bin:disk:/x", t("bin:disk:/x", "disk", on_disk())},
        {"bin:busy:/x", t("bin:busy:/x", "busy", gone())},
        {"bin:nopath:/x", t("bin:nopath:/x", "nopath", "")}},
       {},
       {{"bin:disk:/x", t("bin:disk:/x", "disk", on_disk())}, {"bin:busy:/x", t("bin:busy:/x", "busy", gone())}},
       {},
       false,
       {{"bin:busy:/x", ActionKind::update}}},
      {"agent program gone, data remains",
       {{claude_npm.key, claude_npm}},
       {},
       {{claude_npm.key, with(claude_npm, [](CliTool& x) { x.cli_missing = true; })}},
       {AgentSlot::claude}},
      {"agent found under another key replaces the missing one",
       {{claude_npm.key, claude_npm}},
       {{claude_brew.key, claude_brew}},
       {{claude_brew.key, claude_brew}},
       {AgentSlot::claude}},
      {"demo entries stay only when seeding",
       {{"demo:a", t("demo:a", "a", "")}},
       {{"demo:a", t("demo:a", "changed", "")}},
       {{"demo:a", t("demo:a", "a", "")}},
       {},
       true},
      {"demo entries vanish otherwise", {{"demo:a", t("demo:a", "a", "")}}, {}, {}},
      {"sniffed is not carried, known is",
       {{a.key, with(a, [](CliTool& x) { x.agent_confidence = AgentConfidence::sniffed; })},
        {"npm:b:b", with(t("npm:b:b", "b", gone()), [](CliTool& x) { x.agent_confidence = AgentConfidence::known; })}},
       {{a.key, a}, {"npm:b:b", t("npm:b:b", "b", gone())}},
       {{a.key, a},
        {"npm:b:b", with(t("npm:b:b", "b", gone()), [](CliTool& x) { x.agent_confidence = AgentConfidence::known; })}}},
      {"a version holding a control character is carried over by no merge",
       {{a.key, with(looked_up, [](CliTool& x) {
          // Escape sequences and bells in the stored version fields. The kept tools bin:disk
          // (still on disk) and pending:q (unanswered) lose their versions too.
          x.version = "1.0.0\x1b[31m";
          x.latest = "2.0.0\a";
          x.version_history = std::vector<VersionPoint>{{"2.0.0\a", "2024"}, {"1.0.0", "2023"}};
        })},
        {"bin:disk:/x", with(t("bin:disk:/x", "disk", on_disk()), [](CliTool& x) { x.version = "\x1b]0;x\a"; })},
        {"pending:q", with(t("pending:q", "q", ""), [](CliTool& x) { x.version = "1.0\x1b[2J"; })}},
       {{a.key, a}},
       {{a.key, with(looked_up, [](CliTool& x) {
          // The scan reports no version for a, so the result is the stored looked_up minus every
          // tainted value, with only the clean 1.0.0 point left in the history.
          x.version.reset();
          x.latest.reset();
          x.version_history = std::vector<VersionPoint>{{"1.0.0", "2023"}};
        })},
        {"bin:disk:/x", t("bin:disk:/x", "disk", on_disk())},
        {"pending:q", t("pending:q", "q", "")}}},
      {"path, package and installed time are the scan's",
       {{a.key, with(a, [](CliTool& x) {
          // None of these stored fields reaches the result, which equals the scanned entry
          // exactly, so installed time, repository and login state come only from the scan.
          x.installed_at_ms = 1;
          x.repository = "r";
          x.login_state = true;
        })}},
       {{a.key, with(a, [](CliTool& x) { x.path = "/new"; })}},
       {{a.key, with(a, [](CliTool& x) { x.path = "/new"; })}}},
  };
  // Each case needs its own state because apply_scan rewrites the catalog, and the running actions
  // must be in place before the scan reads them.
  for (auto& c : cases) {
    auto s = state_with(c.before);
    *s->running_actions.lock() = c.running;
    s->apply_scan(c.scan, c.local_data, c.keep_demo);
    // The case name goes into the failure message so a mismatch points at its row.
    EXPECT_EQ(s->clone_tools(), c.after) << c.name;
  }
}

// A scan equal to the catalog must change nothing at all; the empty scan after it removes the
// tool, whose path does not exist.
TEST_F(ScanMerge, UnchangedScanWritesAndAnnouncesNothing) {
  ToolMap same{{"npm:a:a", t("npm:a:a", "a", gone())}};
  auto s = state_with(same);
  auto rx = s->cli_events.subscribe();
  s->apply_scan(same, {}, false);
  EXPECT_FALSE(rx.try_recv().has_value());
  EXPECT_FALSE(fs::exists(*s->cache_path()));
  // seq counts published changes, so 0 shows none was published.
  EXPECT_EQ(s->seq.load(), 0u);

  s->apply_scan({}, {}, false);  // the tool vanished: one save, one event
  EXPECT_TRUE(fs::exists(*s->cache_path()));
  EXPECT_EQ(s->seq.load(), 1u);
  EXPECT_TRUE(rx.try_recv().has_value());
  // The second try_recv finding nothing shows the removal was announced once.
  EXPECT_FALSE(rx.try_recv().has_value());
}

// bin:a and bin:b point at missing paths and are absent from the scan, so both leave the catalog,
// while bin:c is still on disk and stays.
TEST_F(ScanMerge, VanishedToolDropsItsLogAndHandsItsUserEntryOn) {
  auto s = state_with({{"bin:a:/old", t("bin:a:/old", "a", gone())},
                       {"bin:b:/old", t("bin:b:/old", "b", gone())},
                       {"bin:c:/x", t("bin:c:/x", "c", on_disk())}});
  *s->action_logs.lock() = {{"bin:a:/old", CliActionLog{.kind = "update"}}, {"bin:c:/x", CliActionLog{.kind = "check"}}};
  *s->user_entries.lock() = {
      {"bin:a:/old", CliUserEntry{.note = "old note", .ignored = true, .check_cmd = "a --latest"}},
      {"bin:b:/old", CliUserEntry{.note = "b note", .pinned = true}},
      {"npm:b:b", CliUserEntry{.note = "kept"}},
  };
  // Two scanned tools are named a, npm:a:a and npm:a:z, and npm:b:b already has a user entry.
  s->apply_scan({{"npm:a:a", t("npm:a:a", "a", gone())},
                 {"npm:a:z", t("npm:a:z", "a", gone())},
                 {"npm:b:b", t("npm:b:b", "b", gone())}},
                {}, false);

  // Only the removed tool's action log goes; the kept tool's check log stays.
  EXPECT_EQ(s->action_logs.copy(), (ActionLogMap{{"bin:c:/x", CliActionLog{.kind = "check"}}}));
  // The note goes to the smallest key of the same name; a note already there is kept.
  EXPECT_EQ(s->user_entries.copy(),
            (UserEntryMap{{"npm:a:a", CliUserEntry{.note = "old note", .ignored = true, .check_cmd = "a --latest"}},
                          {"npm:b:b", CliUserEntry{.note = "kept", .pinned = true}}}));
  // b's pinned flag joins the existing npm:b:b entry even though its note does not, and the moved
  // entries are saved to the user file, which did not exist before.
  EXPECT_TRUE(fs::exists(*s->user_path()));
}

}  // namespace
}  // namespace zorvik
