// The audit log: the engine's ring of recent events and the file events.jsonl.
#include "zorvik/audit.hpp"

#include <future>

#include <boost/asio/post.hpp>

#include "log_rotation.hpp"
#include "platform/append_file.hpp"
#include "platform/small_file.hpp"
#include "zorvik/engine.hpp"
#include "zorvik/utf8.hpp"

namespace zorvik {
namespace {

std::optional<Actor> actor_from(std::string_view name) {
  for (Actor a : {Actor::gui, Actor::api, Actor::mcp, Actor::system})
    if (to_string(a) == name) return a;
  return std::nullopt;
}

// What the load and a rotation read of events.jsonl: its newest part, twice the limit. The
// ring's events fill a small share of it; a file grown far past the limit elsewhere costs
// no more than one that just passed it.
constexpr size_t kEventsNewestPart = 2 * kEventsFileLimit;

// How far back the load looks when that part lies inside one long line (the file is the
// user's; any program may append to it): the events before a line of up to about 8 MiB
// still show.
constexpr size_t kEventsLoadReach = 16 * kEventsNewestPart;

// Caller holds the ring's mutex.
void push_bounded(std::deque<AuditEvent>& ring, AuditEvent event) {
  if (ring.size() >= kAuditRingSize) ring.pop_front();
  ring.push_back(std::move(event));
}

}  // namespace

nlohmann::ordered_json audit_event_to_json(const AuditEvent& e) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["ts_ms"] = e.ts_ms;
  j["project_id"] = e.project_id;
  j["actor"] = to_string(e.actor);
  j["action"] = e.action;
  if (e.detail) j["detail"] = *e.detail;
  return j;
}

std::string audit_event_line(const AuditEvent& e) {
  return audit_event_to_json(e).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<AuditEvent> parse_audit_event(std::string_view line) {
  auto j = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;  // also a line that did not parse (discarded)
  auto ts = j.find("ts_ms");
  auto project = j.find("project_id");
  auto actor = j.find("actor");
  auto action = j.find("action");
  auto detail = j.find("detail");
  if (ts == j.end() || !ts->is_number_unsigned()) return std::nullopt;
  if (project == j.end() || !project->is_string()) return std::nullopt;
  if (actor == j.end() || !actor->is_string()) return std::nullopt;
  if (action == j.end() || !action->is_string()) return std::nullopt;
  auto who = actor_from(actor->get_ref<const std::string&>());
  if (!who) return std::nullopt;
  AuditEvent e{ts->get<uint64_t>(), project->get<std::string>(), *who, action->get<std::string>(), std::nullopt};
  if (detail != j.end() && !detail->is_null()) {
    if (!detail->is_string()) return std::nullopt;
    e.detail = detail->get<std::string>();
  }
  return e;
}

std::string truncate_detail(std::string_view text) { return truncate_chars(text, kDetailChars); }

void Engine::record_event(const std::string& project_id, Actor actor, const std::string& action,
                          std::optional<std::string> detail) {
  append_event(nullptr, AuditEvent{now_ms(), project_id, actor, action, std::move(detail)});
}

void Engine::record_event(const ServiceHandle& owner, Actor actor, const std::string& action,
                          std::optional<std::string> detail) {
  append_event(&owner, AuditEvent{now_ms(), owner.id(), actor, action, std::move(detail)});
}

void Engine::append_event(const ServiceHandle* owner, AuditEvent event) {
  {
    std::lock_guard lock(events_mutex_);
    // The removal marks the handle before it forgets the id's events under this lock: an
    // event of the removed project is either forgotten with them or never recorded.
    if (owner && owner->removed) return;
    push_bounded(events_, event);
  }
  if (!events_path_) return;
  std::string line = audit_event_line(event) + "\n";
  std::lock_guard file_lock(events_file_lock_);
  auto fd = platform::open_append(*events_path_);
  if (!fd) return;
  auto size = platform::file_size(*fd);  // before this line: what the record finds
  // After a line cut short (a crash mid-write, a hand edit) the event starts a line of its
  // own, so that neither the load nor a rotation takes it for part of that line.
  if (size && *size > 0) {
    auto last = platform::read_file_suffix(*events_path_, 1);
    if (last && last->bytes != "\n") line.insert(line.begin(), '\n');
  }
  (void)platform::write_all(*fd, line);
  platform::close_file(*fd);
  // The recorder (often a request) does not wait for the rotation: it runs on the engine's
  // file thread, once, however many records find the file too long meanwhile. It halves
  // what stood before this event and keeps this event and every later one.
  if (size && *size > kEventsFileLimit && !events_rotation_due_.exchange(true)) {
    const uint64_t appended = *size + (line.front() == '\n' ? 1 : 0);
    boost::asio::post(save_thread_, [this, appended] { rotate_events_file(appended); });
  }
}

void Engine::rotate_events_file(uint64_t appended) {
  std::lock_guard file_lock(events_file_lock_);
  events_rotation_due_ = false;
  // Appends follow a symbolic link to the file it names, so the rotation rewrites that file
  // (beside itself) and the link stays: every event goes to the one file.
  std::error_code ec;
  const std::filesystem::path file = std::filesystem::canonical(*events_path_, ec);
  if (ec) return;
  auto size = std::filesystem::file_size(file, ec);
  if (ec || size <= kEventsFileLimit) return;
  // A file far past the limit (grown elsewhere) is read only in its newest part.
  (void)keep_newer_half_before(file, appended, kEventsNewestPart);
}

void Engine::settle_audit_file() {
  std::promise<void> done;
  boost::asio::post(save_thread_, [&done] { done.set_value(); });
  done.get_future().wait();
}

std::vector<AuditEvent> Engine::audit_events() const {
  std::lock_guard lock(events_mutex_);
  return {events_.begin(), events_.end()};
}

void Engine::load_audit_events() {
  if (!events_path_) return;
  std::lock_guard lock(events_mutex_);
  // Rotation keeps the file near kEventsFileLimit, but one grown far beyond it (elsewhere, or
  // while the program was not running) still gives its newest events: only the newest whole
  // lines are read, never the whole file.
  auto newest = read_newest_lines(*events_path_, kEventsNewestPart, kEventsLoadReach);
  if (!newest) return;
  // One undecodable byte spoils its own line at most.
  const std::string text = utf8_lossy(*newest);
  for (std::string_view line : split_lines(text))
    if (auto event = parse_audit_event(line)) push_bounded(events_, std::move(*event));
}

void Engine::forget_audit_events(const std::string& project_id) {
  std::lock_guard lock(events_mutex_);
  std::erase_if(events_, [&](const AuditEvent& e) { return e.project_id == project_id; });
}

}  // namespace zorvik
