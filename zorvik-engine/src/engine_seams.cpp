// Start-up steps whose subsystems are not in the engine yet. Each is replaced by its
// subsystem's own code; until then it does the least that keeps start-up correct.
#include "zorvik/engine.hpp"
#include "zorvik/project_detect.hpp"

namespace zorvik {

// The audit log is not loaded yet: the ring of recent events starts empty.
void Engine::load_audit_events() {}

// Folder detection finds no stack yet.
std::vector<StackInfo> detect_stacks(const std::string&) { return {}; }

// Log files are not written yet; only a leftover file is deleted.
void ServiceHandle::remove_log_file() {
  if (!log_file) return;
  std::lock_guard lock(log_file->write_lock);
  std::error_code ec;
  std::filesystem::remove(log_file->path, ec);
}

// The scan pipeline is not in the engine yet: the job keeps the one-scan-at-a-time rule of
// the scanning flag, so that its callers see it, and finds nothing.
boost::asio::awaitable<void> Engine::scan_cli_tools() {
  CliState& state = cli();
  for (;;) {
    bool idle = false;
    if (!state.scanning.compare_exchange_strong(idle, true)) {
      state.rescan_pending = true;
      // The running scan may have ended in between: then claim again.
      if (state.scanning.load()) co_return;
      continue;
    }
    state.scanning = false;
    if (!state.rescan_pending.exchange(false)) co_return;
  }
}

}  // namespace zorvik
