#include "bridge/page_queue.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace zorvik_app {
namespace {

// The events a script delivers, as "event payload", in the order it calls the bridge.
std::vector<std::string> delivered(const std::string& script) {
  std::vector<std::string> out;
  for (size_t at = script.find("e(\""); at != std::string::npos;) {
    size_t name_end = script.find('"', at + 3);
    size_t end = script.find(");", name_end);
    out.push_back(script.substr(at + 3, name_end - at - 3) + " " + script.substr(name_end + 2, end - name_end - 2));
    at = script.find("e(\"", end);
  }
  return out;
}

bool every(const std::string&) { return true; }

// The script of a whole batch, for a page that listens to everything.
std::vector<std::string> delivered(const PageQueue::Batch& batch) { return delivered(events_script(batch.events, every)); }

TEST(PageQueue, HandsOverEverythingInOrderAsOneScriptPerPage) {
  PageQueue q;
  EXPECT_TRUE(q.push("service-log", "{\"n\":1}"));  // the first event asks for a hand-over
  EXPECT_FALSE(q.push("service-event", "{\"n\":2}"));
  EXPECT_FALSE(q.push("service-log", "{\"n\":3}"));
  auto batch = q.take();
  EXPECT_EQ(batch.events.size(), 3u);
  EXPECT_EQ(batch.dropped_lines, 0u);
  const std::string script = events_script(batch.events, every);
  EXPECT_EQ(script.rfind("(()=>{const e=window.__ZORVIK_EVENT__;if(!e)return;", 0), 0u);
  EXPECT_EQ(delivered(script),
            (std::vector<std::string>{"service-log {\"n\":1}", "service-event {\"n\":2}", "service-log {\"n\":3}"}));
  // A page gets only what it listens to; one that listens to none of it gets no script.
  EXPECT_EQ(delivered(events_script(batch.events, [](const std::string& name) { return name == "service-event"; })),
            (std::vector<std::string>{"service-event {\"n\":2}"}));
  EXPECT_EQ(events_script(batch.events, [](const std::string&) { return false; }), "");

  auto empty = q.take();
  EXPECT_TRUE(empty.events.empty());
  EXPECT_EQ(events_script(empty.events, every), "");
  EXPECT_TRUE(q.push("cli-event", "{\"seq\":1}"));  // empty again: the next one asks again
}

TEST(PageQueue, FullQueueDropsTheOldestLinesNeverOtherEvents) {
  PageQueue q(4, 1024);
  q.push("service-event", "{\"s\":1}");
  for (int i = 1; i <= 5; ++i) q.push("service-log", "{\"l\":" + std::to_string(i) + "}");
  q.push("projects-changed", "null");
  auto batch = q.take();
  EXPECT_EQ(batch.dropped_lines, 3u);
  EXPECT_EQ(delivered(batch),
            (std::vector<std::string>{"service-event {\"s\":1}", "service-log {\"l\":4}", "service-log {\"l\":5}",
                                      "projects-changed null"}));
  EXPECT_EQ(q.take().dropped_lines, 0u);  // counted once

  // Only events that are not lines: all kept, whatever the bound.
  for (int i = 1; i <= 6; ++i) q.push("service-event", "{\"s\":" + std::to_string(i) + "}");
  EXPECT_EQ(q.take().events.size(), 6u);

  // The payload bound counts too.
  PageQueue small(100, 20);
  small.push("service-log", "{\"text\":\"0123456789\"}");  // 21 bytes: over the bound, dropped
  small.push("service-event", "{}");
  batch = small.take();
  EXPECT_EQ(batch.dropped_lines, 1u);
  EXPECT_EQ(delivered(batch), (std::vector<std::string>{"service-event {}"}));
}

// Many events pushed at once end as the same pushes one by one would leave them, under both
// bounds; the payloads of lines dropped at once are never made.
TEST(PageQueue, PushManyKeepsWhatSinglePushesKeep) {
  struct Case {
    const char* name;
    size_t max_events, max_bytes;
    std::string event;
    size_t before, count;  // queued one by one first, then at once
  };
  const Case cases[] = {
      {"fits", 10, 1 << 20, "service-log", 2, 5},
      {"lines past the count bound", 4, 1 << 20, "service-log", 2, 9},
      {"lines past the byte bound", 100, 60, "service-log", 1, 8},
      {"other events are never dropped", 4, 1 << 20, "service-event", 3, 9},
  };
  for (const auto& c : cases) {
    auto payload = [](size_t i) { return "{\"n\":" + std::to_string(i) + "}"; };  // 7 or 8 bytes
    PageQueue single(c.max_events, c.max_bytes), many(c.max_events, c.max_bytes);
    for (size_t i = 0; i < c.before; ++i) {
      single.push("service-log", "{\"b\":" + std::to_string(i) + "}");
      many.push("service-log", "{\"b\":" + std::to_string(i) + "}");
    }
    single.push("projects-changed", "null");
    many.push("projects-changed", "null");
    for (size_t i = 0; i < c.count; ++i) single.push(c.event, payload(i));
    std::vector<size_t> made;
    many.push_many(c.event, c.count, [&](size_t i) {
      made.push_back(i);
      return payload(i);
    });
    auto a = single.take(), b = many.take();
    EXPECT_EQ(delivered(b), delivered(a)) << c.name;
    EXPECT_EQ(b.dropped_lines, a.dropped_lines) << c.name;
    const size_t unmade = c.event == "service-log" && c.count > c.max_events ? c.count - c.max_events : 0;
    EXPECT_EQ(made.size(), c.count - unmade) << c.name;
    if (!made.empty()) {
      EXPECT_EQ(made.front(), unmade) << c.name;
    }
  }
  PageQueue q;
  EXPECT_FALSE(q.push_many("service-log", 0, [](size_t) { return std::string("{}"); }));
  EXPECT_TRUE(q.push_many("service-log", 2, [](size_t) { return std::string("{}"); }));
  EXPECT_FALSE(q.push_many("service-log", 2, [](size_t) { return std::string("{}"); }));
  EXPECT_EQ(q.take().events.size(), 4u);
}

TEST(PageQueue, ConcurrentSendersKeepTheirOwnOrder) {
  PageQueue q(100000, 1 << 30);
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&q, t] {
      for (int i = 0; i < 1000; ++i) q.push("service-log", "[" + std::to_string(t) + "," + std::to_string(i) + "]");
    });
  for (auto& s : senders) s.join();
  auto events = delivered(q.take());
  ASSERT_EQ(events.size(), 4000u);
  int next[4] = {0, 0, 0, 0};
  for (const auto& e : events) {
    int t = e[13] - '0';
    EXPECT_EQ(e, "service-log [" + std::to_string(t) + "," + std::to_string(next[t]++) + "]");
  }
}

}  // namespace
}  // namespace zorvik_app
