#include "data_folder.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "config/app_config.hpp"
#include "terminal_apps.hpp"
#include "zorvik/data_dir.hpp"
#include "zorvik/atomic_file.hpp"
#include "zorvik/data_file.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik_app {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  if (v && *v && fs::path(v).is_absolute()) return fs::path(v);
  return std::nullopt;
}

bool is_dir_following_links(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::status(p, ec));
}

bool exists_following_links(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

// Removes a folder tree; remove_all deletes a symbolic link itself, never what it points to.
void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Code points of valid UTF-8 text with their byte offsets.
std::vector<std::pair<size_t, char32_t>> code_points(std::string_view s) {
  std::vector<std::pair<size_t, char32_t>> out;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.emplace_back(i, c);
    i += n;
  }
  return out;
}

}  // namespace

zorvik::Result<fs::path> resolve_data_folder() { return zorvik::data_dir(); }

std::optional<IdentityFolders> identity_folders(const std::string& identifier) {
  if (identifier.empty()) return std::nullopt;
  auto data = zorvik::data_dir();
  if (!data) return std::nullopt;
  fs::path data_base = data->parent_path();
  fs::path cache_base;
  if (auto xdg = absolute_env("XDG_CACHE_HOME")) {
    cache_base = *xdg;
  } else if (auto home = absolute_env("HOME")) {
    cache_base = *home / ".cache";
  } else {
    return std::nullopt;
  }
  return IdentityFolders{data_base / identifier, data_base / "webkit" / identifier, cache_base / identifier};
}

void migrate_legacy_data_folder(const fs::path& data_folder, const IdentityFolders& legacy) {
  if (legacy.data.empty() || legacy.data == data_folder) return;
  if (is_dir_following_links(legacy.data)) {
    std::error_code ec;
    fs::create_directories(data_folder, ec);
    bool kept = false;
    fs::directory_iterator it(legacy.data, ec);
    if (ec) kept = true;  // a folder that cannot be listed is never deleted
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      fs::path target = data_folder / it->path().filename();
      if (exists_following_links(target)) {
        kept = true;
        continue;
      }
      std::error_code mv;
      fs::rename(it->path(), target, mv);
      if (mv) kept = true;
    }
    if (ec) kept = true;  // the listing stopped early: what it did not reach stays
    if (kept) {
      std::fprintf(stderr, "legacy data dir migration incomplete; kept for manual handling: %s\n",
                   legacy.data.c_str());
    } else {
      remove_tree(legacy.data);
    }
  }
  for (const auto& extra : {legacy.webview, legacy.cache}) {
    if (!extra.empty() && is_dir_following_links(extra)) remove_tree(extra);
  }
}

void migrate_legacy_data_folder() {
  auto data = resolve_data_folder();
  auto legacy = identity_folders(kLegacyBundleId);
  if (!data || !legacy) return;
  migrate_legacy_data_folder(*data, *legacy);
}

std::optional<std::string> read_trimmed_text(const fs::path& file_path) {
  auto file = zorvik::read_data_file(file_path, kSettingsWordLimit);
  if (file.outcome != zorvik::FileRead::ok) return std::nullopt;
  return trimmed_word(file.bytes);
}

std::optional<std::string> trimmed_word(std::string_view text) {
  if (!zorvik::is_valid_utf8(text)) return std::nullopt;
  auto cps = code_points(text);
  size_t first = 0, last = cps.size();
  while (first < last && is_unicode_space(cps[first].second)) ++first;
  while (last > first && is_unicode_space(cps[last - 1].second)) --last;
  if (first == last) return std::string();
  size_t begin = cps[first].first;
  size_t end = last < cps.size() ? cps[last].first : text.size();
  return std::string(text.substr(begin, end - begin));
}

namespace {

bool is_locale_word(std::string_view word) { return word == "en" || word == "zh"; }

// Writes `word` as the settings word file `file` (whole file, 0600, the folder is not
// created). What is in its place and start-up did not take in (`known` refuses its word, it
// is no UTF-8, or it could not be read whole: a FIFO, a dangling link, ...) holds the
// user's bytes: it is kept aside first, as `file` + ".bak" or the next free name.
zorvik::Result<void> write_settings_word(const fs::path& file, const std::string& word,
                                         bool (*known)(std::string_view)) {
  fs::path aside = file;
  aside += ".bak";
  auto taken_in = [known](std::string_view bytes) {
    auto found = trimmed_word(bytes);
    return found && known(*found);
  };
  if (auto kept = zorvik::set_aside_unread(file, kSettingsWordLimit, aside, taken_in); !kept) return kept.error();
  return zorvik::write_file_atomic(file, word, {.mode = 0600, .create_parents = false});
}

}  // namespace

std::string read_locale_file(const fs::path& data_folder) {
  auto text = read_trimmed_text(data_folder / "locale");
  return text && *text == "en" ? "en" : "zh";
}

zorvik::Result<void> write_locale_file(const fs::path& data_folder, const std::string& locale) {
  return write_settings_word(data_folder / "locale", locale, is_locale_word);
}

std::string read_terminal_file(const fs::path& data_folder) {
  auto text = read_trimmed_text(data_folder / "terminal");
  return parse_terminal_id(text ? *text : "");
}

zorvik::Result<void> write_terminal_file(const fs::path& data_folder, const std::string& id) {
  return write_settings_word(data_folder / "terminal", id, is_known_terminal);
}

}  // namespace zorvik_app
