/*
 * Checks how a folder is read to find its language stacks, their versions and a command to start
 * it. Most tests build folders under a TempHome with folder_with and compare detect_stacks and
 * detect_project with an expected table; the expected stacks are copied into the expected command
 * first, because detect_project reports them inside it. One test plants FIFOs and oversized files
 * and runs detection on another thread so a hang is caught; others cover non-folders,
 * find_subprojects, the JSON form and the version helpers.
 */
#include "zorvik/project_detect.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "test_env.hpp"

namespace zorvik {
namespace {
namespace fs = std::filesystem;
using testing::TempHome;
using testing::write_file;

using Files = std::vector<std::pair<std::string, std::string>>;

// One table row: name is both the folder name and the trace label, and command leaves stacks empty
// so the row need not repeat them.
struct Folder {
  const char* name;
  Files files;
  std::vector<StackInfo> stacks;
  std::optional<DetectedCommand> command;  // stacks filled from `stacks`, dir "."
};

// Expected command for the folder itself (dir ".") with no stacks yet and an optional note.
DetectedCommand cmd(std::string command, std::string source, std::string note = "") {
  return DetectedCommand{std::move(command), std::move(source), {}, ".", std::move(note)};
}

StackInfo node(std::optional<std::string> v = std::nullopt) { return {"Node.js", std::move(v)}; }
StackInfo python(std::optional<std::string> v = std::nullopt) { return {"Python", std::move(v)}; }
StackInfo rust(std::optional<std::string> v = std::nullopt) { return {"Rust", std::move(v)}; }
const StackInfo docker{"Docker", std::nullopt};

// A folder `name` below `home` holding `files`.
fs::path folder_with(const TempHome& home, const char* name, const Files& files) {
  // Case names hold spaces and punctuation and are used directly as folder names.
  const fs::path dir = home / name;
  fs::create_directories(dir);
  for (const auto& [file, text] : files) write_file(dir / file, text);
  return dir;
}

// The rows show that a dev script is chosen over start whatever its value's type, the lock file
// picks the tool (pnpm before yarn, bun.lock for bun, npm otherwise), the note is the trimmed
// description or else the name untouched, empty scripts fall through to cargo run, and Cargo's
// description is read only from [package].
TEST(ProjectDetect, FoldersGiveStacksAndStartCommand) {
  // Further rules: .nvmrc skips comments and blank lines and drops a leading v; ">=18 || >=20"
  // becomes "≥18"; requires-python counts only under [project]; manage.py comes before main.py;
  // rust-toolchain.toml without channel hides rust-toolchain, which is otherwise kept as written;
  // compose.yml comes before docker-compose.yml; a Dockerfile alone gives a stack but no command.
  const Folder folders[] = {
      {"yarn dev",
       {{"package.json", R"({"name":"web","scripts":{"dev":"vite","start":"node ."}})"}, {"yarn.lock", ""}},
       {node()},
       cmd("yarn run dev", "package.json", "web")},
      {"npm start",
       {{"package.json", R"({"scripts":{"start":"node ."},"description":"  The shop  "})"}}, {node()},
       cmd("npm start", "package.json", "The shop")},
      {"pnpm wins over yarn",
       {{"package.json", R"({"scripts":{"dev":1}})"}, {"pnpm-lock.yaml", ""}, {"yarn.lock", ""}}, {node()},
       cmd("pnpm run dev", "package.json")},
      {"bun.lock", {{"package.json", R"({"scripts":{"dev":""}})"}, {"bun.lock", ""}}, {node()},
       cmd("bun run dev", "package.json")},
      {"blank description, name as is",
       {{"package.json", R"({"name":" web ","description":"   ","scripts":{"start":"x"}})"}}, {node()},
       cmd("npm start", "package.json", " web ")},
      {"empty scripts beside Cargo.toml",
       {{"package.json", R"({"scripts":{}})"},
        {"Cargo.toml", "[package]\nname = \"svc\"\ndescription = \"A service\"\n[dependencies]\nname = \"x\"\n"}},
       {node(), rust()},
       cmd("cargo run", "Cargo.toml", "A service")},
      {"Cargo name only, stops at the next section",
       {{"Cargo.toml", "[package]\nname = \"svc\"\n[lib]\ndescription = \"no\"\n"}}, {rust()},
       cmd("cargo run", "Cargo.toml", "svc")},
      {"broken package.json still a Node.js stack",
       {{"package.json", "{"}, {"server.js", ""}}, {node()}, cmd("node server.js", "server.js")},
      {"nvmrc: comments skipped, v dropped",
       {{"package.json", R"({"engines":{"node":">=16"}})"}, {".nvmrc", "# pinned\n\n  v20.11.1 # lts\n"}},
       {node("20.11.1")}, std::nullopt},
      {"nvmrc alias kept", {{"package.json", "{}"}, {".nvmrc", "lts/iron\n"}}, {node("lts/iron")}, std::nullopt},
      {"engines requirement", {{"package.json", R"({"engines":{"node":">=18 || >=20"}})"}}, {node("\u226518")},
       std::nullopt},
      {"pyproject requires-python",
       {{"pyproject.toml", "[tool.x]\nrequires-python = \"2\"\n[project]\nname = \"x\"\nrequires-python = \">=3.10\"\n"}},
       {python("\u22653.10")}, std::nullopt},
      {"requires-python outside [project]",
       {{"pyproject.toml", "[project]\nname = \"x\"\n[tool]\nrequires-python = '>=3.9'\n"}}, {python()},
       std::nullopt},
      {".python-version wins", {{".python-version", "v3.12\n"}, {"main.py", ""}}, {python("3.12")},
       cmd("python3 main.py", "main.py")},
      {"app.py with requirements", {{"app.py", ""}, {"requirements.txt", "flask\n"}}, {python()},
       cmd("python3 app.py", "app.py")},
      {"manage.py before main.py", {{"manage.py", ""}, {"main.py", ""}}, {python()},
       cmd("python3 manage.py runserver", "manage.py")},
      {"toolchain channel",
       {{"Cargo.toml", ""}, {"rust-toolchain.toml", "[toolchain]\nchannel = \"stable\"\n"}}, {rust("stable")},
       cmd("cargo run", "Cargo.toml")},
      {"toolchain.toml without channel hides rust-toolchain",
       {{"Cargo.toml", ""}, {"rust-toolchain.toml", "[toolchain]\n"}, {"rust-toolchain", "nightly\n"}}, {rust()},
       cmd("cargo run", "Cargo.toml")},
      {"plain rust-toolchain unchanged", {{"Cargo.toml", ""}, {"rust-toolchain", "v1.75 # x\n"}},
       {rust("v1.75 # x")}, cmd("cargo run", "Cargo.toml")},
      {"compose.yml before docker-compose.yml",
       {{"docker-compose.yml", ""}, {"compose.yml", ""}}, {docker}, cmd("docker compose up", "compose.yml")},
      {"Dockerfile alone: a stack, no command", {{"Dockerfile", ""}}, {docker}, std::nullopt},
      {"nothing known", {{"README.md", ""}}, {}, std::nullopt},
  };
  TempHome home;
  for (const auto& f : folders) {
    SCOPED_TRACE(f.name);
    const fs::path dir = folder_with(home, f.name, f.files);
    EXPECT_EQ(detect_stacks(dir.string()), f.stacks);
    // detect_project reports the detected stacks inside its command, so they are copied into the
    // expected value before comparing.
    auto want = f.command;
    if (want) want->stacks = f.stacks;
    EXPECT_EQ(detect_project(dir), want);
  }
}

// Files a project folder may hold that are no ordinary small files: a FIFO (whose open waits
// for a writer), and pins and manifests far larger than any real one.
TEST(ProjectDetect, HostileFilesNeitherHangNorGrow) {
  // fifos names files made as FIFOs after the regular files are written.
  struct Case {
    const char* name;
    Files files;
    std::vector<const char*> fifos;
    std::vector<StackInfo> stacks;
    std::optional<DetectedCommand> command;
  };
  // One 2 MiB line: the expected version is 64 nines, so the pin is cut to that length once its v
  // is dropped.
  const std::string long_pin = "v" + std::string(2 * 1024 * 1024, '9');  // one 2 MB line
  // A 2 MiB manifest holding a dev script gives a Node.js stack but no command.
  const std::string big_manifest = R"({"scripts":{"dev":"x"},"pad":")" + std::string(2 * 1024 * 1024, ' ') + R"("})";
  // A FIFO pin is skipped without blocking, so the engines range or no version is used; a FIFO
  // package.json adds no stack, yet server.js still gives a command. Versions holding NUL, escape,
  // C1 or DEL characters are dropped.
  const Case cases[] = {
      {"FIFO .nvmrc", {{"package.json", R"({"engines":{"node":">=18"}})"}}, {".nvmrc"}, {node("\u226518")},
       std::nullopt},
      {"FIFO package.json", {{"server.js", ""}}, {"package.json"}, {}, cmd("node server.js", "server.js")},
      {"FIFO pins of every stack",
       {{"pyproject.toml", ""}, {"Cargo.toml", ""}},
       {".python-version", "rust-toolchain"},
       {python(), rust()},
       cmd("cargo run", "Cargo.toml")},
      {"2 MB one-line .nvmrc", {{"package.json", "{}"}, {".nvmrc", long_pin}}, {}, {node(std::string(64, '9'))},
       std::nullopt},
      {"2 MB package.json", {{"package.json", big_manifest}}, {}, {node()}, std::nullopt},
      // A version with a control character in it is no version.
      {".nvmrc of NULs", {{"package.json", "{}"}, {".nvmrc", std::string(64, '\0')}}, {}, {node()}, std::nullopt},
      {"escape sequence in .python-version",
       {{".python-version", "3.12\x1b[2J\n"}, {"main.py", ""}}, {}, {python()}, cmd("python3 main.py", "main.py")},
      {"C1 control in requires-python",
       {{"pyproject.toml", "[project]\nrequires-python = \">=3.10\u009b\"\n"}}, {}, {python()}, std::nullopt},
      {"DEL in rust-toolchain", {{"Cargo.toml", ""}, {"rust-toolchain", "stable\x7f\n"}}, {}, {rust()},
       cmd("cargo run", "Cargo.toml")},
  };
  TempHome home;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = folder_with(home, c.name, c.files);
    for (const char* fifo : c.fifos) ASSERT_EQ(::mkfifo((dir / fifo).c_str(), 0600), 0);

    // Detection runs on its own thread so that an open blocked on a FIFO fails the test instead of
    // hanging it.
    auto run = std::async(std::launch::async, [&] { return std::pair{detect_stacks(dir.string()), detect_project(dir)}; });
    if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // On a hang, each FIFO is briefly opened for writing until detection returns; the wait must
      // end before continue, because the std::async future waits for its thread when destroyed.
      ADD_FAILURE() << "detection hangs on a FIFO";
      // A writer that comes and goes releases a reader blocked in open.
      while (run.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
        for (const char* fifo : c.fifos)
          if (int fd = ::open((dir / fifo).c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
      continue;
    }
    auto [stacks, project] = run.get();
    EXPECT_EQ(stacks, c.stacks);
    auto want = c.command;
    if (want) want->stacks = c.stacks;
    EXPECT_EQ(project, want);
  }
}

// A plain file, a missing path and a folder whose Cargo.toml is itself a folder give no stacks and
// no command.
TEST(ProjectDetect, NotAFolder) {
  TempHome home;
  write_file(home / "file", "x");
  write_file(home / "dir/package.json", R"({"scripts":{"dev":"x"}})");
  fs::create_directories(home / "file-as-manifest/Cargo.toml");  // a folder, not a file
  for (const char* p : {"file", "missing", "file-as-manifest"}) {
    EXPECT_TRUE(detect_stacks((home / p).string()).empty()) << p;
    EXPECT_EQ(detect_project(home / p), std::nullopt) << p;
  }
  EXPECT_TRUE(find_subprojects(home / "file").empty());
}

// Sub-folders come sorted by name, so ".tools" is first; hidden and symlinked folders count, while
// a folder with nothing known and the root's own files do not. A lone server.js gives a command
// without a Node.js stack, whereas main.py gives a Python one.
TEST(ProjectDetect, SubprojectsSortedByName) {
  TempHome home;
  const fs::path root = home / "mono";
  write_file(root / "web/package.json", R"({"name":"web","scripts":{"dev":"vite"}})");
  write_file(root / "api/main.py", "");
  write_file(root / ".tools/server.js", "");
  write_file(root / "docs/README.md", "");
  write_file(root / "main.py", "");  // a file of the folder itself, not a sub-folder
  fs::create_directories(home / "elsewhere");
  write_file(home / "elsewhere/app.py", "");
  fs::create_directory_symlink(home / "elsewhere", root / "linked");

  auto found = find_subprojects(root);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0], (DetectedCommand{"node server.js", "server.js", {}, ".tools", ""}));
  EXPECT_EQ(found[1], (DetectedCommand{"python3 main.py", "main.py", {{"Python", std::nullopt}}, "api", ""}));
  // Only the dir is checked for the folder reached through the symlink.
  EXPECT_EQ(found[2].dir, "linked");
  EXPECT_EQ(found[3], (DetectedCommand{"npm run dev", "package.json", {{"Node.js", std::nullopt}}, "web", "web"}));
}

// Empty stacks and an empty note are left out of the JSON; when present, stacks come before dir
// and note after it.
TEST(ProjectDetect, JsonLeavesEmptyStacksAndNoteOut) {
  EXPECT_EQ(detected_command_to_json(DetectedCommand{"npm start", "package.json", {}, ".", ""}).dump(),
            R"({"command":"npm start","source":"package.json","dir":"."})");
  EXPECT_EQ(detected_command_to_json(DetectedCommand{"cargo run", "Cargo.toml", {{"Rust", "stable"}}, "api", "svc"}).dump(),
            R"({"command":"cargo run","source":"Cargo.toml","stacks":[{"name":"Rust","version":"stable"}],"dir":"api","note":"svc"})");
}

// clean_version trims, cuts a # comment and drops a v only before a digit ("vnext" stays);
// requirement_to_version keeps the v and the comment but takes the first || alternative and writes
// each >= as ≥, as in "^18 >=18.1".
TEST(ProjectDetect, VersionTexts) {
  struct Case {
    std::string in, clean, requirement;
  } cases[] = {
      {"v18.2.0", "18.2.0", "v18.2.0"},
      {"  v20 # comment", "20", "v20 # comment"},
      {"vnext", "vnext", "vnext"},
      {">=3.8 || <2", ">=3.8 || <2", "\u22653.8"},
      {"^18 >=18.1", "^18 >=18.1", "^18 \u226518.1"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_version(c.in), c.clean) << c.in;
    EXPECT_EQ(requirement_to_version(c.in), c.requirement) << c.in;
  }
}

}  // namespace
}  // namespace zorvik
