/*
 * Tests ServiceHandle creation, status publishing and the project id rule. Handles built from the
 * same EngineLinks share the two broadcast channels and one counter. publish_status makes a status
 * the handle's current one and sends it on the service-event channel with the project id. Sequence
 * numbers come from each handle's next_status_seq and count per project from 1. A log file is
 * attached only when a folder is given and the id is valid.
 */
#include "zorvik/service_handle.hpp"

#include <gtest/gtest.h>

namespace zorvik {
namespace {

// Fresh channels and a counter at zero for each test, so no events or numbers leak between tests.
EngineLinks make_links() {
  return {std::make_shared<Broadcast<ServiceEvent>>(256), std::make_shared<Broadcast<ConfigEvent>>(64),
          std::make_shared<std::atomic<uint64_t>>(0)};
}

TEST(ServiceHandle, NewHandleIsStoppedWithSeqZero) {
  // With no log folder, the handle gets no log file.
  auto h = ServiceHandle::create(make_links(), ProjectConfig{.id = "web"}, std::nullopt, 1000);
  EXPECT_EQ(status_to_json(h->current_status()).dump(), R"({"status":"stopped","seq":0})");
  EXPECT_EQ(h->log_file, nullptr);
}

TEST(ServiceHandle, SeqGrowsPerProjectAndEventsCarryIt) {
  auto links = make_links();
  // Subscribing before anything is published lets the receiver see all three events; try_recv
  // drains them without waiting.
  auto rx = links.service_events->subscribe();
  auto a = ServiceHandle::create(links, ProjectConfig{.id = "a"}, std::nullopt, 1000);
  auto b = ServiceHandle::create(links, ProjectConfig{.id = "b"}, std::nullopt, 1000);
  for (auto state : {ServiceState::starting, ServiceState::running}) {
    ServiceStatus s;
    s.status = state;
    s.seq = a->next_status_seq();
    publish_status(*a, s);
  }
  ServiceStatus s;
  s.seq = b->next_status_seq();
  publish_status(*b, s);

  EXPECT_EQ(a->current_status().seq, 2u);
  EXPECT_EQ(a->current_status().status, ServiceState::running);
  // b's numbers start at 1, independent of the two already taken by a.
  EXPECT_EQ(b->current_status().seq, 1u);
  std::vector<std::pair<std::string, uint64_t>> seen;
  for (auto r = rx.try_recv(); r.has_value(); r = rx.try_recv()) seen.emplace_back(r.value->project_id, r.value->state.seq);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, uint64_t>>{{"a", 1}, {"a", 2}, {"b", 1}}));
}

// Nobody subscribes here, yet the published status still becomes current. The failure reason is
// written nested under its kind.
TEST(ServiceHandle, StatusWithoutListenersIsStillCurrent) {
  auto h = ServiceHandle::create(make_links(), ProjectConfig{.id = "a"}, std::nullopt, 1000);
  ServiceStatus s;
  s.status = ServiceState::error;
  s.fail_reason = FailReason::crash_loop(6);
  s.seq = h->next_status_seq();
  publish_status(*h, s);
  EXPECT_EQ(status_to_json(h->current_status()).dump(),
            R"({"status":"error","fail_reason":{"crash_loop":{"attempts":6}},"seq":1})");
}

TEST(ServiceHandle, LogFileOnlyForSafeIds) {
  std::filesystem::path dir = "/tmp/logs";
  // A valid id gives a file named after the id inside the given folder.
  EXPECT_EQ(ServiceHandle::create(make_links(), ProjectConfig{.id = "web-1_a"}, dir, 1000)->log_file->path,
            dir / "web-1_a.log");
  // An empty id, a path, a space and a non-ASCII byte all leave the handle with no log file.
  for (const char* id : {"", "../x", "a b", "caf\xc3\xa9"})
    EXPECT_EQ(ServiceHandle::create(make_links(), ProjectConfig{.id = id}, dir, 1000)->log_file, nullptr) << id;
}

TEST(ProjectId, Rule) {
  // Length runs from 1 to 64; letters, digits, underscore and hyphen are accepted, while a space
  // or a non-ASCII byte is not.
  EXPECT_TRUE(is_valid_project_id(std::string(64, 'a')));
  EXPECT_FALSE(is_valid_project_id(std::string(65, 'a')));
  EXPECT_TRUE(is_valid_project_id("Web_App-2"));
  EXPECT_FALSE(is_valid_project_id(""));
  EXPECT_FALSE(is_valid_project_id("a b"));
  EXPECT_FALSE(is_valid_project_id("caf\xc3\xa9"));
}

}  // namespace
}  // namespace zorvik
