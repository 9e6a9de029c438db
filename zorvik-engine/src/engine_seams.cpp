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

}  // namespace zorvik
