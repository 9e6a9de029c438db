/*
 * Tests for install evidence. The code parses single shell commands into the package they install,
 * reads zsh or bash history and npm debug logs from a home folder into evidence lists, and matches
 * a scanned tool against that evidence to build an attribution. Each piece of evidence carries an
 * optional time in milliseconds, the package, the original command and, for scripts piped into a
 * shell, the script URL. tool_key, which builds the key tools are stored under, is checked here as
 * well.
 */
#include "zorvik/cli/install_evidence.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/small_file.hpp"
#include "test_env.hpp"

namespace zorvik {
namespace {
namespace fs = std::filesystem;
using testing::TempHome;
using testing::write_file;
using S = std::optional<std::string>;

// Each command is parsed with time 5, so every result must echo its command and carry at_ms 5.
TEST(ParseInstallCommand, Table) {
  struct Case {
    const char* command;
    S package;  // nullopt: no evidence; "" with url: a script install
    S url = {};
  } cases[] = {
      {"npm i -g typescript", "typescript"},
      {"yarn global add serve", "serve"},
      {"pnpm add -D vitest", "vitest"},
      {"cd dir && pnpm add y", "y"},
      {"sudo npm install -g @scope/tool@1.2.3", "@scope/tool"},
      {"bun add @scope/tool", "@scope/tool"},
      {"npm i left-pad@1.3.0", "left-pad"},
      {"npm run build", std::nullopt},
      {"npm ci", std::nullopt},
      {"npm install", std::nullopt},
      {"npm npm i x", "x"},  // scanning goes on at the verb position
      {"brew install --cask some-app", std::nullopt},
      {"brew install wget --cask", "wget"},
      {"brew upgrade wget", std::nullopt},
      {"cargo install ripgrep@14.1.0", "ripgrep"},
      {"pipx install black", "black"},
      {"cargo build", std::nullopt},
      {"curl -fsSL \"https://raw.githubusercontent.com/o/my-tool/main/install.sh\" | bash", "", "https://raw.githubusercontent.com/o/my-tool/main/install.sh"},
      {"wget -qO- 'https://github.com/o/r' | sudo sh", "", "https://github.com/o/r"},
      {"curl -fsSL https://github.com/o/r", std::nullopt},
      {"curl https://example.com/install.sh | sh", std::nullopt},
      {"", std::nullopt},
  };
  // Packages lose an @version suffix but keep a leading scope "@". A sudo or "cd dir &&" prefix is
  // passed over, and flags such as -g or -D are skipped. Verbs without a package (run, ci, a bare
  // install) give nothing. A brew --cask flag before the package cancels the evidence, while one
  // after it does not. A download piped into a shell gives an empty package plus the unquoted URL;
  // the unpiped download and the example.com script give nothing.
  for (auto& c : cases) {
    auto e = parse_install_command(c.command, 5);
    ASSERT_EQ(e.has_value(), c.package.has_value()) << c.command;
    if (!e) continue;
    EXPECT_EQ(e->package, *c.package) << c.command;
    EXPECT_EQ(e->url, c.url) << c.command;
    EXPECT_EQ(e->command, c.command);
    EXPECT_EQ(e->at_ms, 5u);
  }
}

// Fixture whose home() is a subfolder of the temporary root; history files and npm logs are
// written there.
class Evidence : public ::testing::Test {
 protected:
  fs::path home() const { return home_ / "home"; }
  TempHome home_;
};

// Extended zsh lines ": <seconds>:<duration>;<command>" give a time in milliseconds, so 1700000000
// becomes 1'700'000'000'000. A "+" before the seconds, or non-digits, leave the time empty but
// still take the text after ";". A line with no ";" is read whole as the command.
TEST_F(Evidence, ZshHistoryWithTimesAndContinuations) {
  write_file(home() / ".zsh_history",
             std::string(": 1700000000:0;npm i -g typescript\n"
             ": +1700000100:3;brew install \\\n"
             "--quiet gh\n"
             "yarn global add serve\r\n" +
                 std::string("\0\0", 2) +  // NULs at the start of a line are ignored
                 ": bad:0;cargo install rg\n"
                 ": no semicolon npm i -g x\n"
                 "ls\n"
                 "npm i -g open \\"));
  write_file(home() / ".bash_history", "npm i -g never-read\n");
  // The .bash_history beside it is not read, because a .zsh_history exists.
  auto ev = read_shell_history_evidence(home());
  ASSERT_EQ(ev.size(), 5u);
  EXPECT_EQ(ev[0], (InstallEvidence{1'700'000'000'000ull, "typescript", "npm i -g typescript", {}}));
  // The backslash continuation joins the next line, leaving two spaces before "--quiet". The
  // unfinished continuation at the end of the file gives no evidence, so five lines count.
  EXPECT_EQ(ev[1], (InstallEvidence{std::nullopt, "gh", "brew install  --quiet gh", {}}));
  EXPECT_EQ(ev[2].package, "serve");
  EXPECT_EQ(ev[3], (InstallEvidence{std::nullopt, "rg", "cargo install rg", {}}));
  EXPECT_EQ(ev[4].command, ": no semicolon npm i -g x");
}

// A history past the 16 MiB read: its newest 16 MiB count, from their first whole line.
TEST_F(Evidence, LongHistoryIsReadFromItsNewestPart) {
  // Only the last window bytes of the history file are parsed.
  const size_t window = platform::kLargeFileLimit;
  const std::string newest = "npm i -g newest\n";
  struct Case {
    const char* name;
    std::string before;  // ends right where the newest part begins
    std::string first;   // the newest part's first bytes
    std::vector<std::string> packages;
  } cases[] = {
      // The newest part begins within a line: that line is not read, so its end is no command.
      {"cut within a line", "brew install --cask app ", "npm i -g fake\n", {"newest"}},
      {"cut at a line start", "npm i -g before\n", "npm i -g first-kept\n", {"first-kept", "newest"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "oldest" always lies outside the window, so it never appears among the packages.
    std::string text = "npm i -g oldest\n" + c.before;
    // Offset where the final window bytes begin once the text has been padded.
    const size_t window_start = text.size();
    text += c.first;
    const std::string line = "#" + std::string(1022, 'x') + "\n";
    while (text.size() - window_start + line.size() + newest.size() < window) text += line;
    // Pads with 'y' so that exactly window bytes follow window_start. For example, with 1000 bytes
    // left to fill and the 16-byte newest line, 983 'y' bytes and a "\n" come before it. The "#"
    // filler lines and the 'y' line yield no evidence.
    text.append(window - (text.size() - window_start) - newest.size() - 1, 'y').append("\n" + newest);
    ASSERT_EQ(text.size() - window_start, window);
    write_file(home() / ".zsh_history", text);
    std::vector<std::string> packages;
    for (const auto& e : read_shell_history_evidence(home())) packages.push_back(e.package);
    EXPECT_EQ(packages, c.packages);
  }
}

// An empty .zsh_history is still the chosen file, so the bash history stays unread until the zsh
// file is removed.
TEST_F(Evidence, EmptyZshHistoryStillWins) {
  write_file(home() / ".zsh_history", "");
  write_file(home() / ".bash_history", "npm i -g x\n");
  EXPECT_TRUE(read_shell_history_evidence(home()).empty());
  fs::remove(home() / ".zsh_history");
  EXPECT_EQ(read_shell_history_evidence(home()).size(), 1u);
}

TEST_F(Evidence, NpmLogs) {
  const fs::path logs = home() / ".npm/_logs";
  const auto now = std::chrono::system_clock::now();
  auto put = [&](const std::string& name, const std::string& text, int age_days) {
    write_file(logs / name, text);
    fs::last_write_time(logs / name, fs::file_time_type::clock::now() - std::chrono::hours(24 * age_days));
  };
  // A leading timestamp in the file name, with an optional millisecond part, gives the time in
  // milliseconds; plain.log has none. Only "install" argv lines with -g or --global count, so the
  // "i" line and the non-global line add nothing. The "@latest" and "@2" suffixes are dropped.
  put("2024-05-01T08_15_30_123Z-debug-0.log",
      "0 verbose argv \"install\" \"-g\" \"@scope/tool@latest\"\n1 verbose argv \"i\" \"-g\" \"x\"\n"
      "2 verbose argv \"install\" \"x\"\n3 verbose argv \"install\" \"--global\" \"--force\" \"y@2\"\n",
      2);
  put("2024-05-02T09_00_00Z-debug-0.log", "0 verbose argv \"install\" \"-g\" \"z\"\n", 1);
  put("plain.log", "0 verbose argv \"install\" \"-g\" \"untimed\"\n", 3);
  put("old-debug.log", "0 verbose argv \"install\" \"-g\" \"old\"\n", 91);
  put("notes.txt", "0 verbose argv \"install\" \"-g\" \"txt\"\n", 1);
  uint64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  auto ev = read_npm_log_evidence(home(), now_ms);
  // Files come newest first by modification time, and lines keep their order within a file, so
  // "@scope/tool" comes before "y".
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0], (NpmLogEvidence{1'714'640'400'000ull, "z"}));  // newest file first
  EXPECT_EQ(ev[1], (NpmLogEvidence{1'714'551'330'123ull, "@scope/tool"}));
  EXPECT_EQ(ev[2].package, "y");
  EXPECT_EQ(ev[3], (NpmLogEvidence{std::nullopt, "untimed"}));
}

// Of 201 logs aged 0 to 200 minutes, only the 200 newest are read, so p200 is dropped and p199
// ends the list. These argv lines have no leading number and still parse.
TEST_F(Evidence, OnlyTheNewest200LogsAreRead) {
  const fs::path logs = home() / ".npm/_logs";
  for (int i = 0; i < 201; ++i) {
    auto name = logs / ("f" + std::to_string(i) + ".log");
    write_file(name, "verbose argv \"install\" \"-g\" \"p" + std::to_string(i) + "\"\n");
    fs::last_write_time(name, fs::file_time_type::clock::now() - std::chrono::minutes(i));
  }
  uint64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto ev = read_npm_log_evidence(home(), now_ms);
  ASSERT_EQ(ev.size(), 200u);
  EXPECT_EQ(ev.back().package, "p199");
}

// Builds an npm scan entry with a name, an optional package and an install time, for the matcher
// tests.
ScanEntry tool(std::string name, S package, std::optional<uint64_t> at) {
  ScanEntry e;
  e.name = std::move(name);
  e.package = std::move(package);
  e.source = ToolSource::npm;
  e.installed_at_ms = at;
  return e;
}

// History evidence matches when its time lies between 21'600'000 ms before and 600'000 ms after
// the tool's install time, both ends inclusive, or when it has no time at all.
TEST(MatchInstallEvidence, WindowNamesAndOrder) {
  const uint64_t t = 100'000'000;
  auto hist = [](std::string pkg, std::optional<uint64_t> at, std::string cmd = "cmd") {
    return InstallEvidence{at, std::move(pkg), std::move(cmd), {}};
  };
  struct Case {
    std::optional<uint64_t> evidence_at;
    bool matches;
  } window[] = {{t - 21'600'000, true}, {t + 600'000, true}, {t - 21'600'001, false}, {t + 600'001, false}, {{}, true}};
  for (auto& c : window)
    EXPECT_EQ(match_install_evidence(tool("x", {}, t), {hist("x", c.evidence_at)}, {}).has_value(), c.matches);

  // A scoped package matches evidence naming the whole package or the bare "tool", but not the
  // scope alone. Names compare case-sensitively.
  auto scoped = tool("tool", S("@scope/tool"), t);
  EXPECT_TRUE(match_install_evidence(scoped, {hist("@scope/tool", t)}, {}));
  EXPECT_TRUE(match_install_evidence(scoped, {hist("tool", t)}, {}));
  EXPECT_FALSE(match_install_evidence(scoped, {hist("scope", t)}, {}));
  EXPECT_FALSE(match_install_evidence(tool("x", {}, t), {hist("X", t)}, {}));

  // History wins over npm logs; the first matching history line wins; npm logs ignore time.
  auto a = match_install_evidence(tool("x", {}, t), {hist("y", t), hist("x", t, "first"), hist("x", t, "second")},
                                  {NpmLogEvidence{1, "x"}});
  // The attribution is inferred, its note carries the winning command "first", and it takes the
  // evidence time t.
  EXPECT_EQ(a, (Attribution{AttributionKind::inferred, {}, "据安装记录推断（first）", t}));
  // The only history line falls outside the window, so the npm log entry wins despite its time of
  // 1, and the attribution takes that time.
  auto b = match_install_evidence(tool("x", {}, t), {hist("x", 1)}, {NpmLogEvidence{1, "x"}});
  EXPECT_EQ(b, (Attribution{AttributionKind::inferred, {}, "npm 安装记录（无交互历史）", 1}));
  // Script evidence with an empty package never matches here; script evidence is checked by
  // evidence_matches_repository instead.
  EXPECT_FALSE(match_install_evidence(tool("x", {}, t), {InstallEvidence{t, "", "curl", "https://github.com/o/x"}}, {}));
}

// A piped script install is matched against the repository in its URL. The tool "Tool" matches
// "my-tool-cli" regardless of case, while evidence that names a package never matches this way.
TEST(EvidenceMatchesRepository, Table) {
  InstallEvidence script{1000, "", "curl ... | sh", "https://github.com/o/my-tool-cli"};
  EXPECT_TRUE(evidence_matches_repository(script, tool("Tool", {}, 1000)));
  EXPECT_FALSE(evidence_matches_repository(script, tool("x", {}, 1000)));  // one byte
  EXPECT_FALSE(evidence_matches_repository(script, tool("other", {}, 1000)));
  // One millisecond past 21'600'000 ms after the evidence time is outside the window.
  EXPECT_FALSE(evidence_matches_repository(script, tool("tool", {}, 1000 + 21'600'001)));
  EXPECT_FALSE(evidence_matches_repository(InstallEvidence{1000, "tool", "npm i tool", {}}, tool("tool", {}, 1000)));
}

// Keys take the form "<source word>:<package, else name>:<name>". Standalone and unknown tools use
// the folder of their path as the last part instead, which is empty for the bare "x".
TEST(ToolKey, Table) {
  EXPECT_EQ(tool_key(ToolSource::npm, S("typescript"), "tsc", "/x/tsc"), "npm:typescript:tsc");
  EXPECT_EQ(tool_key(ToolSource::homebrew, S("gh"), "gh", "/opt/homebrew/bin/gh"), "brew:gh:gh");
  EXPECT_EQ(tool_key(ToolSource::go, {}, "gopls", "/h/go/bin/gopls"), "go:gopls:gopls");
  EXPECT_EQ(tool_key(ToolSource::standalone, {}, "x", "/h/.local/bin/x"), "bin:x:/h/.local/bin");
  EXPECT_EQ(tool_key(ToolSource::unknown, {}, "x", "x"), "unknown:x:");
  EXPECT_EQ(tool_key(ToolSource::npx, S("@s/t"), "t", ""), "npx:@s/t:t");
}

}  // namespace
}  // namespace zorvik
