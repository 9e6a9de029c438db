#include "zorvik/shell_env.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "zorvik/process.hpp"
#include "zorvik/text.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {

std::string login_shell() {
  const char* shell = std::getenv("SHELL");
  if (shell && is_valid_utf8(shell)) return shell;
  return "/bin/zsh";
}

boost::asio::awaitable<std::optional<std::string>> capture_login_env(std::chrono::milliseconds limit) {
  const std::string shell = login_shell();
  // An interactive login shell reads every profile file; some profiles fail outside a
  // terminal, so a plain login shell is the second try.
  const std::vector<std::string> attempts[] = {{"-l", "-i", "-c", "/usr/bin/env"}, {"-l", "-c", "/usr/bin/env"}};
  for (const auto& args : attempts) {
    // A named argument: g++ 12 can destroy a temporary argument of an awaited coroutine
    // call twice.
    ProcessSpec spec{shell, args, std::nullopt, {}};
    auto run = co_await run_process(std::move(spec), limit);
    if (run && run->success()) co_return utf8_lossy(run->out);
  }
  co_return std::nullopt;
}

std::optional<std::string> path_from_env(std::string_view env) {
  for (std::string_view line : split_lines(env)) {
    if (!line.starts_with("PATH=")) continue;
    std::string_view value = trim_space(line.substr(5));
    if (!value.empty() && value.find('/') != std::string_view::npos) return std::string(value);
  }
  return std::nullopt;
}

std::string complete_path(std::string_view path) {
  std::vector<std::string_view> segments;
  for (size_t pos = 0; pos <= path.size();) {
    size_t colon = path.find(':', pos);
    if (colon == std::string_view::npos) colon = path.size();
    if (colon > pos) segments.push_back(path.substr(pos, colon - pos));
    pos = colon + 1;
  }
  for (std::string_view folder : kStandardPathFolders)
    if (std::find(segments.begin(), segments.end(), folder) == segments.end()) segments.push_back(folder);
  std::string out;
  for (auto s : segments) {
    if (!out.empty()) out += ':';
    out += s;
  }
  return out;
}

boost::asio::awaitable<std::string> LoginPathCell::get() {
  if (filled_.load(std::memory_order_acquire)) co_return value_;
  // The guard is released when this frame goes away, so a cancelled capture hands the work
  // to the next waiter.
  auto guard = co_await fill_lock_.lock();
  if (filled_.load(std::memory_order_acquire)) co_return value_;
  std::optional<std::string> path;
  if (auto env = co_await capture_login_env(limit_)) path = path_from_env(*env);
  if (!path) {
    const char* own = std::getenv("PATH");
    path = complete_path(own && is_valid_utf8(own) ? own : "");
  }
  value_ = std::move(*path);
  filled_.store(true, std::memory_order_release);
  co_return value_;
}

namespace {

std::mutex process_cell_mutex;
std::shared_ptr<LoginPathCell> process_cell = std::make_shared<LoginPathCell>();  // under the mutex

std::shared_ptr<LoginPathCell> current_process_cell() {
  std::lock_guard lock(process_cell_mutex);
  return process_cell;
}

}  // namespace

boost::asio::awaitable<std::string> login_shell_env() {
  std::shared_ptr<LoginPathCell> cell = current_process_cell();  // kept while it captures
  co_return co_await cell->get();
}

void reset_login_shell_env_for_testing() {
  std::lock_guard lock(process_cell_mutex);
  process_cell = std::make_shared<LoginPathCell>();
}

}  // namespace zorvik
