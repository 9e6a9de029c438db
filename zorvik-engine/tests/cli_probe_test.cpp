/*
 * Tests for the probes that run installed tools: version and help probes, a command runner with a
 * time limit, a runner that uses the login PATH and a code-signature check. The pure parsers these
 * probes rely on are tested too: version words, cargo install lists, Mach-O headers and codesign
 * output. ProbeTest writes fake tools as shell scripts that log their arguments, runs the async
 * probes on rt_ through run_on, and checks both the results and the logged runs.
 */
#include "zorvik/cli/probe.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "net_env.hpp"

namespace zorvik {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::NetEnv;
using testing::read_file;
using testing::run_on;
using testing::write_file;
using testing::write_script;
using S = std::optional<std::string>;

// Strips trailing newlines and spaces so that the text of a pid file can be used in a path.
std::string trim_copy(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

TEST(ExtractVersionToken, Table) {
  struct Case {
    std::string text;
    S version;
  } cases[] = {
      {"git version 2.39.3 (build 145)\n", "2.39.3"},
      {"v20.11.0", "20.11.0"},
      {"tool 1.2.3-beta.4+build\r\nmore 9.9", "1.2.3-beta.4+build"},
      {"compiler 1.75.0 (82e1608df 2023-12-21)", "1.75.0"},
      {"Version: 3.1", "3.1"},
      {"tool vv1.0", "1.0"},
      {"tool V1.0", std::nullopt},  // an upper-case V stays
      {"tool version 12", std::nullopt},
      // Punctuation that ends the word belongs to the sentence, not to the version.
      {"Docker version 28.2.2, build e6534b4", "28.2.2"},
      {"tool 1.2.3; built today", "1.2.3"},
      {"tool (version 1.2.3)", "1.2.3"},
      {"tool 2.0:", "2.0"},
      {"tool 1.2.3),; 4.0", "1.2.3"},
      {"tool 1.2.3-rc.1+b.7 x", "1.2.3-rc.1+b.7"},
      {"tool ,.", std::nullopt},
      {std::string("tool 1.2\0.3 4.5", 15), "4.5"},  // a control character: no version word
      {"tool 1.\x1b[0m2 4.5", "4.5"},
      {"tool 1.2.3.4.5.6.7.8.9.10.11.1 2.0", "2.0"},  // 25 bytes: passed over
      {"\n1.2.3", std::nullopt},                       // the first line is empty
      {"", std::nullopt},
  };
  // Only the first line is searched, and the first version word in it is returned. A version word
  // is digits with at least one dot, with optional pre-release and build parts, after any number
  // of lower-case "v". Trailing ",;:)" is removed. Words with control characters, or of 25 bytes,
  // are passed over.
  for (const auto& c : cases) EXPECT_EQ(extract_version_token(c.text), c.version) << c.text;
}

TEST(ParseCargoInstallList, Table) {
  // Headers look like "<name> v<version>:", and everything between the "v" and the colon is the
  // version, path included. Indented lines list bins. A header missing the colon or the version
  // drops the bins under it, and a blank line ends a block. A later package claims a shared bin.
  auto map = parse_cargo_install_list(
      "ripgrep v14.1.0:\n"
      "    rg\n"
      "tool v0.1.0 (/home/u/src/tool):\r\n"
      "\ttool\n"
      "    tool-helper\n"
      "no-colon v1.0.0\n"
      "    orphan\n"
      "novee:\n"
      "    orphan2\n"
      "first v1.0.0:\n"
      "    shared\n"
      "\n"
      "    after-blank\n"
      "second v2.0.0:\n"
      "    shared\n");
  BinMap expected{{"rg", {"ripgrep", "14.1.0"}},
                  {"tool", {"tool", "0.1.0 (/home/u/src/tool)"}},
                  {"tool-helper", {"tool", "0.1.0 (/home/u/src/tool)"}},
                  {"shared", {"second", "2.0.0"}}};
  EXPECT_EQ(map, expected);
}

TEST(IsMachOFile, MagicNumbers) {
  testing::TempHome home;
  struct Case {
    std::string bytes;
    bool mach_o;
  } cases[] = {
      {"\xCA\xFE\xBA\xBE....", true},  {"\xBE\xBA\xFE\xCA", true}, {"\xFE\xED\xFA\xCE", true},
      {"\xCE\xFA\xED\xFE", true},      {"\xFE\xED\xFA\xCF", true}, {"\xCF\xFA\xED\xFE rest", true},
      {"\xCA\xFE\xBA\xBF", false},  // 64-bit universal is not among them
      {"#!/bin/sh\n", false},          {"\xCF\xFA\xED", false},    {"", false},
  };
  // Gives true when the first four bytes are one of the accepted values; extra bytes do not
  // matter. A file shorter than four bytes, or a missing file, gives false.
  for (const auto& c : cases) {
    auto p = home / "file";
    write_file(p, c.bytes);
    EXPECT_EQ(is_mach_o_file(p.string()), c.mach_o) << ::testing::PrintToString(c.bytes);
  }
  EXPECT_FALSE(is_mach_o_file((home / "missing").string()));
}

TEST(CodeSignatureFromOutput, Table) {
  // An Authority line means signed, even next to an ad hoc signature. "not signed at all", or ad
  // hoc alone, means unsigned. Any other text gives nullopt.
  EXPECT_EQ(code_signature_from_output("Authority=Developer ID Application\nSignature=adhoc"), true);
  EXPECT_EQ(code_signature_from_output("x: code object is not signed at all"), false);
  EXPECT_EQ(code_signature_from_output("Signature=adhoc"), false);
  EXPECT_EQ(code_signature_from_output("x: No such file"), std::nullopt);
}

// Fake tools in a temporary folder; each run appends its arguments to a log.
class ProbeTest : public ::testing::Test {
 protected:
  // Each script first appends "$*" to its own log, so every run leaves one line with its
  // arguments.
  fs::path tool(const std::string& name, const std::string& body) {
    return write_script(env_.bin() / name, "echo \"$*\" >> '" + log(name).string() + "'\n" + body);
  }
  fs::path log(const std::string& name) const { return env_.home().root() / ("runs-" + name + ".log"); }
  std::string runs(const std::string& name) const { return read_file(log(name)); }
  // The fake bin comes first, so lookups find the fake tools before any system ones.
  std::string login_path() const { return env_.bin().string() + ":/usr/bin:/bin"; }

  NetEnv env_;
  Runtime rt_{2};
};

TEST_F(ProbeTest, VersionProbeTriesTheShortFormAfterAFailure) {
  struct Case {
    const char* name;
    std::string body;
    S version;
    std::string runs;
  } cases[] = {
      {"exit1", "case $1 in --version) exit 1;; -V) echo 'tool 1.4.2';; esac\n", "1.4.2", "--version\n-V\n"},
      {"first", "echo \"first 2.0.0 $PATH $JAVA_TOOL_OPTIONS\"\n", "2.0.0", "--version\n"},
      {"stderr", "echo 'tool 1.0.0' >&2\n", std::nullopt, "--version\n-V\n"},
      {"noversion", "echo 'tool version 12'\n", std::nullopt, "--version\n-V\n"},
  };
  // probe_version runs "--version" and falls back to "-V" when that run exits non-zero or its
  // stdout holds no version. Stderr is not read, so the "stderr" tool fails both forms.
  for (const auto& c : cases) {
    auto path = tool(c.name, c.body);
    EXPECT_EQ(run_on(rt_, probe_version(path.string(), login_path(), 2s)), c.version) << c.name;
    EXPECT_EQ(runs(c.name), c.runs) << c.name;
  }
}

TEST_F(ProbeTest, ProbesSeeTheLoginPathAndHeadlessJava) {
  // The probe runs with PATH set to the given login path and with JAVA_TOOL_OPTIONS set to
  // headless mode.
  auto path = tool("env", "echo \"$PATH|$JAVA_TOOL_OPTIONS\" > '" + (env_.home() / "seen").string() + "'\n");
  (void)run_on(rt_, probe_version(path.string(), "/login/bin:/usr/bin:/bin", 2s));
  EXPECT_EQ(read_file(env_.home() / "seen"), "/login/bin:/usr/bin:/bin|-Djava.awt.headless=true\n");
}

TEST_F(ProbeTest, HangingVersionProbeIsKilledWithItsChildren) {
  auto pid_file = env_.home() / "child.pid";
  auto path = tool("hang", "sleep 60 & echo $! > '" + pid_file.string() + "'\nwait\n");
  // A probe that runs past its 2 s limit gives nullopt, and the -V retry is never attempted.
  EXPECT_EQ(run_on(rt_, probe_version(path.string(), login_path(), 2s)), std::nullopt);
  EXPECT_EQ(runs("hang"), "--version\n");  // -V is never run
  // The group was killed: the sleeping grandchild is gone or a zombie waiting for init.
  const fs::path stat = "/proc/" + trim_copy(read_file(pid_file)) + "/stat";
  auto running = [&] {
    std::string s = read_file(stat);
    auto paren = s.rfind(')');
    return paren != std::string::npos && paren + 2 < s.size() && s[paren + 2] != 'Z';
  };
  // Polls up to 500 times at 10 ms intervals, about 5 s, because the grandchild may take a moment
  // to die after the probe returns.
  for (int i = 0; i < 500 && running(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(running());
}

TEST_F(ProbeTest, RunWithLoginPathKeepsOnlySuccessfulOutput) {
  tool("fakenpm", "case $1 in root) printf '  /x/lib/node_modules\\n';; *) echo bad; exit 3;; esac\n");
  // The program is found on the login path, and stdout is returned unchanged only when the exit
  // status is zero. A failing exit, or a missing program, gives nullopt.
  auto ok = run_on(rt_, run_with_login_path("fakenpm", {"root", "-g"}, login_path(), 8s));
  EXPECT_EQ(ok, S("  /x/lib/node_modules\n"));  // untrimmed
  EXPECT_EQ(run_on(rt_, run_with_login_path("fakenpm", {"other"}, login_path(), 8s)), std::nullopt);
  EXPECT_EQ(run_on(rt_, run_with_login_path("no-such-program", {}, login_path(), 8s)), std::nullopt);
}

TEST_F(ProbeTest, RunProbeCommandReportsEachOutcome) {
  // Output is kept byte for byte, including the 0377 byte, and stdout and stderr are kept apart.
  auto path = tool("mixed", "printf 'out\\377'; printf 'err' >&2; exit 4\n");
  auto finished = run_on(rt_, run_probe_command(ProcessSpec{.program = path.string()}, 2s));
  EXPECT_EQ(finished.kind, ProbeOutcome::Kind::finished);
  EXPECT_EQ(finished.exit_code, 4);
  EXPECT_FALSE(finished.success);
  EXPECT_EQ(finished.out, "out\377");
  EXPECT_EQ(finished.err, "err");

  // A process killed by a signal still counts as finished, but it has no exit code.
  auto killed = run_on(rt_, run_probe_command(ProcessSpec{.program = "/bin/sh", .args = {"-c", "kill -9 $$"}}, 2s));
  EXPECT_EQ(killed.kind, ProbeOutcome::Kind::finished);
  EXPECT_EQ(killed.exit_code, std::nullopt);

  // A program that cannot be started gives the failed outcome with an error text.
  auto failed = run_on(rt_, run_probe_command(ProcessSpec{.program = (env_.bin() / "missing").string()}, 2s));
  EXPECT_EQ(failed.kind, ProbeOutcome::Kind::failed);
  EXPECT_FALSE(failed.error.empty());

  // exec turns the shell into the sleep itself, which outlasts the 1 s limit and gives timed_out.
  auto slow = run_on(rt_, run_probe_command(ProcessSpec{.program = "/bin/sh", .args = {"-c", "exec /bin/sleep 30"}}, 1s));
  EXPECT_EQ(slow.kind, ProbeOutcome::Kind::timed_out);
}

// The tool prints its version and exits, but leaves a background child holding its
// output: the probe is not accepted after the limit, and the child does not outlive it.
TEST_F(ProbeTest, BackgroundChildHoldingTheOutputTimesOutAndIsKilled) {
  const auto pid_file = env_.bin() / "background.pid";
  auto path = tool("lingers", "/bin/sleep 60 & echo $! > '" + pid_file.string() + "'; echo tool 2.0.0\n");
  // The script exits at once, but the background sleep keeps its output open, so the probe waits
  // out the 1 s limit and reports timed_out.
  auto outcome = run_on(rt_, run_probe_command(ProcessSpec{.program = path.string()}, 1s));
  EXPECT_EQ(outcome.kind, ProbeOutcome::Kind::timed_out);
  const pid_t background = std::stoi(read_file(pid_file));
  EXPECT_TRUE(testing::eventually([&] { return !testing::process_lives(background); }));
}

TEST_F(ProbeTest, CodeSignatureProbeRunsOnlyOnMachOFiles) {
  // codesign is looked up on the program's own PATH, which holds the fake tools.
  tool("codesign", "echo 'Executable=x' >&2; echo 'Authority=Developer ID Application: Someone' >&2\n");
  auto script = tool("script", "");
  auto mach_o = env_.bin() / "macho";
  write_file(mach_o, "\xCF\xFA\xED\xFE binary");
  // For a file that is not Mach-O, codesign is never run, and the result pairs the given index
  // with nullopt. For a Mach-O file, codesign runs with "-dv --verbose=2" and its stderr is
  // parsed.
  auto a = run_on(rt_, probe_code_signature(script.string(), 3));
  EXPECT_EQ(a, (std::pair<size_t, std::optional<bool>>{3, std::nullopt}));
  EXPECT_EQ(runs("codesign"), "");
  auto b = run_on(rt_, probe_code_signature(mach_o.string(), 7));
  EXPECT_EQ(b, (std::pair<size_t, std::optional<bool>>{7, true}));
  EXPECT_EQ(runs("codesign"), "-dv --verbose=2 " + mach_o.string() + "\n");
}

TEST_F(ProbeTest, HelpTextAcceptsTheFirstFormThatLooksLikeHelp) {
  // Tools go into the state's tool map through tools.lock(), and fetch_tool_help looks keys up in
  // that map.
  auto state = std::make_unique<CliState>(std::nullopt, std::nullopt);
  auto add = [&](const std::string& key, const std::string& path) {
    tools_insert(*state->tools.lock(), key, CliTool{.key = key, .name = key, .path = path});
  };
  add("usage", tool("usage", "echo 'Usage: tool [options]'; exit 1\n").string());
  add("second", tool("second", "case $1 in --help) echo plain;; -h) echo 'opt' >&2; echo '-a  all';; esac\n").string());
  add("colon-err", tool("colon-err", "case $1 in help) echo 'error: x' >&2; exit 2;; *) echo nothing;; esac\n").string());
  add("plain", tool("plain", "echo plain text\n").string());
  add("nobinary", "");

  // The forms "--help", "-h" and "help" are tried in turn, stopping at the first output that looks
  // like help. The result is stdout, then a newline, then stderr.
  auto help = [&](const std::string& key) { return run_on(rt_, fetch_tool_help(*state, key)); };
  auto usage = help("usage");
  ASSERT_TRUE(usage);
  // A "Usage:" line is accepted even though the tool exits with status 1.
  EXPECT_EQ(*usage, "Usage: tool [options]\n\n");
  EXPECT_EQ(runs("usage"), "--help\n");

  auto second = help("second");
  ASSERT_TRUE(second);
  // "plain" from --help is not accepted as help, but the option-like "-a  all" line from -h is.
  EXPECT_EQ(*second, "-a  all\n\nopt\n");
  EXPECT_EQ(runs("second"), "--help\n-h\n");

  auto colon = help("colon-err");
  ASSERT_TRUE(colon);
  // The third form is accepted here, with an empty stdout and an "error: x" line on stderr.
  EXPECT_EQ(*colon, "\nerror: x\n");
  EXPECT_EQ(runs("colon-err"), "--help\n-h\nhelp\n");

  struct Case {
    std::string key;
    std::string code;
  } errors[] = {{"plain", "help_unavailable"}, {"nobinary", "tool_no_binary"}, {"absent", "tool_not_found"}};
  // "plain" runs all three forms before giving help_unavailable. An empty path gives
  // tool_no_binary, and an unknown key gives tool_not_found.
  for (const auto& c : errors) {
    auto r = help(c.key);
    ASSERT_FALSE(r) << c.key;
    EXPECT_EQ(r.error().code, c.code) << c.key;
  }
  EXPECT_EQ(runs("plain"), "--help\n-h\nhelp\n");
}

}  // namespace
}  // namespace zorvik
