#pragma once
// The data folder, what start-up reads from it before anything else, and the reader and
// writer of its settings word files.
//
// Linux places (the macOS "Library/..." folders in parentheses):
//   data folder     $XDG_DATA_HOME/<id>, else ~/.local/share/<id>  (Application Support/<id>)
//   web-view data   $XDG_DATA_HOME/webkit/<id>                      (WebKit/<id>)
//   cache           $XDG_CACHE_HOME/<id>, else ~/.cache/<id>        (Caches/<id>)
// All functions run on the caller's thread (start-up: the main thread) and block on file work.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zorvik/result.hpp"

namespace zorvik_app {

// The data folder of the program's bundle identifier, or the path error when HOME (and
// XDG_DATA_HOME) give no absolute folder. Pure apart from reading the environment.
zorvik::Result<std::filesystem::path> resolve_data_folder();

// The folders of one identity.
struct IdentityFolders {
  std::filesystem::path data;
  std::filesystem::path webview;
  std::filesystem::path cache;
};
// The folders of `identifier`; nothing when the home folder cannot be resolved or the
// identifier is empty.
std::optional<IdentityFolders> identity_folders(const std::string& identifier);

// Moves the legacy data folder's entries into `data_folder` one rename each (never a copy),
// keeping an entry whose name is already taken; removes the legacy folder when every entry
// moved and the listing was complete, else keeps it and prints "legacy data dir migration
// incomplete; kept for manual handling: {}". Then removes the legacy web-view and cache
// folders when they are folders. Deleting never follows a symbolic link. Never fails.
void migrate_legacy_data_folder(const std::filesystem::path& data_folder, const IdentityFolders& legacy);

// The start-up form: both identities from the environment; skipped in silence when the
// home folder is unknown.
void migrate_legacy_data_folder();

// A settings word file ("locale", "terminal") is read only when it holds at most this many
// bytes: a word is a few bytes, anything much larger is not one.
inline constexpr size_t kSettingsWordLimit = 64 * 1024;

// "en" when the "locale" file holds exactly "en" after trimming white space, else "zh".
std::string read_locale_file(const std::filesystem::path& data_folder);

// The known terminal id held in the "terminal" file (trimmed), else "Terminal".
std::string read_terminal_file(const std::filesystem::path& data_folder);

// Write `locale` / the terminal id `id` as the "locale" / "terminal" file of the data folder
// (whole file, 0600; the folder is not created). The file in its place, when its reader above
// did not take it in (not a word it knows after trimming, not UTF-8, not read whole: a FIFO,
// a dangling link, ...), holds the user's bytes: it is first moved to "locale.bak" /
// "terminal.bak", or the next free "*.bak.N" (an empty file holds nothing and is not kept).
// Errors ("io"): that move or the write failed; nothing was written.
zorvik::Result<void> write_locale_file(const std::filesystem::path& data_folder, const std::string& locale);
zorvik::Result<void> write_terminal_file(const std::filesystem::path& data_folder, const std::string& id);

// Reads a whole settings file of at most kSettingsWordLimit bytes as UTF-8 and trims Unicode
// white space at both ends; nothing when it is missing, unreadable, larger or not UTF-8.
std::optional<std::string> read_trimmed_text(const std::filesystem::path& file);

// `text` without Unicode white space at both ends; nothing when it is not UTF-8.
std::optional<std::string> trimmed_word(std::string_view text);

}  // namespace zorvik_app
