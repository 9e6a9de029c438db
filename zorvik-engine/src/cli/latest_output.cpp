/*
 * Picks a latest version out of a command's free-form output: version_tokens keeps the words that
 * look like versions, and parse_latest_from_output prefers a line mentioning latest, then the
 * first arrow line, then the highest version by compare_versions.
 */
#include "zorvik/cli/latest_output.hpp"

#include "cli/text_util.hpp"
#include "zorvik/cli/version.hpp"
#include "zorvik/text.hpp"

namespace zorvik {
using namespace cli_text;

std::vector<std::string> version_tokens(std::string_view line) {
  std::vector<std::string> out;
  for (auto word : split_words(line)) {
    while (word.starts_with('v')) word.remove_prefix(1);
    // Punctuation of the sentence around the word is not part of the version
    // ("Docker version 28.2.2, build e6534b4" names 28.2.2).
    while (!word.empty() && std::string_view(",;:)").find(word.back()) != std::string_view::npos) word.remove_suffix(1);
    // A token needs a dot, a leading digit, at most 24 bytes and no control character; "v1.2.3,"
    // becomes "1.2.3".
    if (word.empty() || word.find('.') == std::string_view::npos || word[0] < '0' || word[0] > '9' || word.size() > 24 ||
        has_control_character(word))
      continue;
    out.emplace_back(word);
  }
  return out;
}

std::optional<std::string> parse_latest_from_output(std::string_view text) {
  std::optional<std::string> arrow;
  std::vector<std::string> candidates;
  for (auto line : cli_text::split_lines(text)) {
    auto words = version_tokens(line);
    if (words.empty()) continue;
    // The first line with a version and "latest" in any case, or 最新, returns its first version at
    // once.
    if (ascii_lower(line).find("latest") != std::string::npos || line.find("最新") != std::string_view::npos)
      return words.front();
    bool has_arrow = line.find("→") != std::string_view::npos || line.find("->") != std::string_view::npos;
    // On an arrow line such as "1.0.0 -> 1.2.0" the last version is the new one; only the first
    // such line counts.
    if (has_arrow && words.size() >= 2 && !arrow) arrow = words.back();
    candidates.push_back(words.front());
  }
  if (arrow) return arrow;
  std::optional<std::string> best;
  for (auto& c : candidates)
    if (!best || compare_versions(c, *best) > 0) best = c;
  return best;
}

}  // namespace zorvik
