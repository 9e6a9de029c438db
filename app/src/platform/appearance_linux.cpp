/*
 * Linux side of the appearance settings: transparency reduction is always reported off, and the
 * accent colour is read by running gsettings and stripping the single quotes from its output.
 */
#include "platform/appearance.hpp"

#include "zorvik/process.hpp"
#include "zorvik/text.hpp"

namespace zorvik_app::platform {

bool reduce_transparency_setting() { return false; }

boost::asio::awaitable<std::optional<std::string>> read_desktop_accent() {
  zorvik::ProcessSpec spec;
  spec.program = "gsettings";
  spec.args = {"get", "org.gnome.desktop.interface", "accent-color"};
  // The output is capped at 4096 bytes, and a failed start, a timeout or a non-zero exit gives
  // nothing.
  auto run = co_await zorvik::run_process(std::move(spec), kAccentLimit, 4096);
  if (!run || !run->success()) co_return std::nullopt;
  // gsettings prints an enumeration value quoted: 'blue'.
  std::string_view text = zorvik::trim_space(run->out);
  // Anything not wrapped in single quotes gives nothing, while "'blue'" gives "blue".
  if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') co_return std::nullopt;
  co_return std::string(text.substr(1, text.size() - 2));
}

}  // namespace zorvik_app::platform
