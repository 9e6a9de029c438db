// Project folder detection: stacks and a guessed start command from well-known files.
#include "zorvik/project_detect.hpp"

#include <algorithm>
#include <array>

#include "platform/small_file.hpp"
#include "zorvik/text.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {
namespace fs = std::filesystem;
namespace {

// An error, such as a missing path or denied access, counts as false; a symlink to a regular file
// counts as one.
bool file_exists(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// A detected version longer than this is cut: a pin is a short word, and whatever a
// project's files hold ends up in projects.json.
constexpr size_t kMaxVersionChars = 64;

// A manifest's text, decoded lossily; nothing when it cannot be read, is not a regular file
// or is larger than any real manifest.
std::optional<std::string> read_text(const fs::path& p) {
  // Goes through read_small_file, so a FIFO, a directory or a file over kManifestLimit gives
  // nothing instead of being read.
  auto bytes = platform::read_small_file(p, platform::kManifestLimit);
  if (!bytes) return std::nullopt;
  return utf8_lossy(*bytes);
}

// Lines split at "\n", each trimmed.
std::vector<std::string_view> trimmed_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    // When no newline is left, npos as the count takes the rest of the text, so text ending in
    // "\n" yields a last, empty line.
    lines.push_back(trim_space(text.substr(start, end == std::string_view::npos ? end : end - start)));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

std::string_view strip_all(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// The value of `key` in the TOML section `[section]`, trimmed and unquoted; nothing when the
// file cannot be read, has no such line or the value is empty.
std::optional<std::string> toml_section_value(const fs::path& file, std::string_view section,
                                              std::string_view key) {
  auto text = read_text(file);
  if (!text) return std::nullopt;
  bool inside = false;
  for (std::string_view line : trimmed_lines(*text)) {
    if (!inside) {
      // The header must match exactly after trimming, e.g. "[project]"; the search then runs until
      // the next line that starts with '['.
      inside = line == section;
      continue;
    }
    if (line.starts_with('[')) break;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || trim_space(line.substr(0, eq)) != key) continue;
    // Trims, drops double quotes, then single quotes, then trims again: requires-python = ">=3.11"
    // gives >=3.11.
    std::string_view value = trim_space(strip_all(strip_all(trim_space(line.substr(eq + 1)), '"'), '\''));
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<nlohmann::json> read_json_object(const fs::path& file) {
  auto text = read_text(file);
  if (!text) return std::nullopt;
  // With exceptions off, invalid JSON comes back as a discarded value, which is not an object, so
  // a broken file reads as nothing.
  auto j = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  return j;
}

std::optional<std::string> node_version(const fs::path& dir) {
  // A readable .nvmrc wins over package.json, and "v20.11.0" there becomes 20.11.0.
  if (auto line = first_meaningful_line(dir / ".nvmrc")) return clean_version(*line);
  auto pkg = read_json_object(dir / "package.json");
  if (!pkg) return std::nullopt;
  auto engines = pkg->find("engines");
  if (engines == pkg->end() || !engines->is_object()) return std::nullopt;
  auto node = engines->find("node");
  if (node == engines->end() || !node->is_string()) return std::nullopt;
  // Only the first alternative is kept: ">=18 || >=20" becomes ≥18.
  return requirement_to_version(node->get_ref<const std::string&>());
}

std::optional<std::string> python_version(const fs::path& dir) {
  // .python-version takes precedence over requires-python in pyproject.toml.
  if (auto line = first_meaningful_line(dir / ".python-version")) return clean_version(*line);
  auto req = toml_section_value(dir / "pyproject.toml", "[project]", "requires-python");
  if (!req) return std::nullopt;
  return requirement_to_version(*req);
}

// A detected version as it is kept: none when it holds a control character (a pin file of
// NULs or escape sequences names no version), else cut to kMaxVersionChars characters.
std::optional<std::string> usable_version(std::optional<std::string> version) {
  if (!version || has_control_character(*version)) return std::nullopt;
  return truncate_chars(*version, kMaxVersionChars);
}

std::optional<std::string> rust_version(const fs::path& dir) {
  // When rust-toolchain.toml exists, its [toolchain] channel is the only source; a missing channel
  // gives no version even if rust-toolchain also exists.
  if (file_exists(dir / "rust-toolchain.toml"))
    return toml_section_value(dir / "rust-toolchain.toml", "[toolchain]", "channel");
  // The first meaningful line of the plain rust-toolchain file is used as written, without
  // clean_version.
  return first_meaningful_line(dir / "rust-toolchain");
}

constexpr std::array<const char*, 6> kPythonMarkers{"pyproject.toml", "requirements.txt", "manage.py",
                                                    "main.py",        "app.py",           ".python-version"};
constexpr std::array<const char*, 4> kComposeFiles{"compose.yaml", "compose.yml", "docker-compose.yml",
                                                   "docker-compose.yaml"};

std::string package_manager(const fs::path& dir) {
  // Lock files are checked in this order, so a folder with both pnpm-lock.yaml and yarn.lock gets
  // pnpm; with no lock file the result is npm.
  if (file_exists(dir / "pnpm-lock.yaml")) return "pnpm";
  if (file_exists(dir / "yarn.lock")) return "yarn";
  if (file_exists(dir / "bun.lockb") || file_exists(dir / "bun.lock")) return "bun";
  return "npm";
}

std::optional<DetectedCommand> from_package_json(const fs::path& dir) {
  auto pkg = read_json_object(dir / "package.json");
  if (!pkg) return std::nullopt;
  auto scripts = pkg->find("scripts");
  if (scripts == pkg->end() || !scripts->is_object()) return std::nullopt;
  std::string command;
  // A dev script wins over start, so both scripts plus pnpm-lock.yaml give "pnpm run dev".
  if (scripts->contains("dev")) command = package_manager(dir) + " run dev";
  else if (scripts->contains("start")) command = package_manager(dir) + " start";
  else return std::nullopt;
  std::string note;
  auto description = pkg->find("description");
  auto name = pkg->find("name");
  // The note is the trimmed description when it has any non-space text, else the name as written,
  // else empty.
  if (description != pkg->end() && description->is_string() &&
      !trim_space(description->get_ref<const std::string&>()).empty())
    note = trim_space(description->get_ref<const std::string&>());
  else if (name != pkg->end() && name->is_string())
    note = name->get<std::string>();
  return DetectedCommand{command, "package.json", {}, ".", note};
}

// The value of a `key = "value"` line of Cargo.toml, or empty.
std::string cargo_value(std::string_view line, std::string_view key) {
  if (!line.starts_with(key)) return {};
  std::string_view rest = trim_space(line.substr(key.size()));
  // The '=' check rejects longer keys that share the prefix, so "namespace = x" does not match
  // "name".
  if (!rest.starts_with('=')) return {};
  return std::string(strip_all(trim_space(rest.substr(1)), '"'));
}

std::optional<DetectedCommand> from_cargo_toml(const fs::path& dir) {
  auto text = read_text(dir / "Cargo.toml");
  if (!text) return std::nullopt;
  std::string name, description;
  for (std::string_view line : trimmed_lines(*text)) {
    // Scanning stops at the first section header other than [package], so a name under
    // [dependencies] is never taken.
    if (line.starts_with('[') && line != "[package]") break;
    if (name.empty()) name = cargo_value(line, "name");
    if (description.empty()) description = cargo_value(line, "description");
  }
  // Any readable Cargo.toml yields "cargo run"; with no name or description the note is empty.
  return DetectedCommand{"cargo run", "Cargo.toml", {}, ".", description.empty() ? name : description};
}

}  // namespace

nlohmann::ordered_json detected_command_to_json(const DetectedCommand& d) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["command"] = d.command;
  j["source"] = d.source;
  if (!d.stacks.empty()) {
    j["stacks"] = nlohmann::ordered_json::array();
    for (const auto& s : d.stacks) j["stacks"].push_back(stack_to_json(s));
  }
  j["dir"] = d.dir;
  if (!d.note.empty()) j["note"] = d.note;
  return j;
}

std::optional<std::string> first_meaningful_line(const fs::path& file) {
  // A version pin is read from its first few KiB only; the last line of that prefix may be
  // cut, which matters only to a file with nothing meaningful before it.
  auto prefix = platform::read_file_prefix(file, platform::kVersionFileLimit);
  if (!prefix) return std::nullopt;
  const std::string text = utf8_lossy(prefix->bytes);
  for (std::string_view line : trimmed_lines(text))
    if (!line.empty() && !line.starts_with('#')) return std::string(line);
  return std::nullopt;
}

std::string clean_version(std::string_view text) {
  // Text from the first '#' on is dropped, and a leading v only before a digit, so "v18 # lts"
  // gives 18 while "vX" stays.
  text = trim_space(text.substr(0, text.find('#')));
  if (text.size() >= 2 && text[0] == 'v' && text[1] >= '0' && text[1] <= '9') text.remove_prefix(1);
  return std::string(text);
}

std::string requirement_to_version(std::string_view text) {
  std::string_view first = trim_space(text.substr(0, text.find("||")));
  std::string out;
  for (size_t i = 0; i < first.size(); ++i) {
    if (first.compare(i, 2, ">=") == 0) {
      // Only ">=" is rewritten, to the ≥ sign, and the index skips its second character; other
      // operators such as "^" or "<" stay.
      out += "\u2265";
      ++i;
    } else {
      out += first[i];
    }
  }
  return out;
}

std::vector<StackInfo> detect_stacks(const std::string& path) {
  const fs::path dir(path);
  std::vector<StackInfo> stacks;
  if (!is_dir(dir)) return stacks;
  // Stacks come in a fixed order (Node.js, Python, Rust, Docker), each at most once.
  if (file_exists(dir / "package.json")) stacks.push_back({"Node.js", usable_version(node_version(dir))});
  // Any one marker file is enough for Python, even when python_version then finds no version.
  if (std::ranges::any_of(kPythonMarkers, [&](const char* f) { return file_exists(dir / f); }))
    stacks.push_back({"Python", usable_version(python_version(dir))});
  if (file_exists(dir / "Cargo.toml")) stacks.push_back({"Rust", usable_version(rust_version(dir))});
  constexpr std::array<const char*, 5> kDockerFiles{"Dockerfile", "compose.yaml", "compose.yml",
                                                    "docker-compose.yml", "docker-compose.yaml"};
  if (std::ranges::any_of(kDockerFiles, [&](const char* f) { return file_exists(dir / f); }))
    stacks.push_back({"Docker", std::nullopt});
  return stacks;
}

std::optional<DetectedCommand> detect_command(const fs::path& folder) {
  // Sources are tried in order: package.json with a dev or start script, Cargo.toml, a compose
  // file, then an entry point file. A package.json without either script falls through.
  if (auto d = from_package_json(folder)) return d;
  if (auto d = from_cargo_toml(folder)) return d;
  for (const char* compose : kComposeFiles)
    if (file_exists(folder / compose)) return DetectedCommand{"docker compose up", compose, {}, ".", ""};
  static constexpr std::array<std::pair<const char*, const char*>, 4> kEntryPoints{{
      {"server.js", "node server.js"},
      {"manage.py", "python3 manage.py runserver"},
      {"main.py", "python3 main.py"},
      {"app.py", "python3 app.py"},
  }};
  for (const auto& [file, command] : kEntryPoints)
    if (file_exists(folder / file)) return DetectedCommand{command, file, {}, ".", ""};
  return std::nullopt;
}

std::optional<DetectedCommand> detect_project(const fs::path& folder) {
  if (!is_dir(folder)) return std::nullopt;
  auto d = detect_command(folder);
  // Stacks are attached only when a command was found, so a folder with stacks but no command
  // gives nothing.
  if (d) d->stacks = detect_stacks(folder.string());
  return d;
}

std::vector<DetectedCommand> find_subprojects(const fs::path& folder) {
  std::vector<DetectedCommand> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return found;
  // Only direct children are checked, and an error while iterating ends the scan but keeps what
  // was found.
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path sub = folder / it->path().filename();
    if (!is_dir(sub)) continue;
    auto d = detect_command(sub);
    if (!d) continue;
    // dir becomes the child's name, decoded lossily, in place of ".".
    d->dir = utf8_lossy(it->path().filename().native());
    d->stacks = detect_stacks(sub.string());
    found.push_back(std::move(*d));
  }
  // Sorted by dir in std::string order, so the result does not depend on the order of the
  // directory listing.
  std::ranges::sort(found, {}, &DetectedCommand::dir);
  return found;
}

}  // namespace zorvik
