#include "bridge/page_queue.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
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

bool every(const PageQueue::Event&) { return true; }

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
  EXPECT_EQ(delivered(events_script(batch.events, [](const PageQueue::Event& e) { return e.name == "service-event"; })),
            (std::vector<std::string>{"service-event {\"n\":2}"}));
  EXPECT_EQ(events_script(batch.events, [](const PageQueue::Event&) { return false; }), "");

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
  // Lines pushed without their project: the notice cannot say whose they were.
  EXPECT_EQ(delivered(batch),
            (std::vector<std::string>{"service-event {\"s\":1}", "service-log {\"l\":4}", "service-log {\"l\":5}",
                                      "projects-changed null", "service-log-dropped {\"project_ids\":null}"}));
  batch = q.take();
  EXPECT_EQ(batch.dropped_lines, 0u);  // counted once
  EXPECT_TRUE(batch.events.empty());   // and told once

  // Only events that are not lines: all kept, whatever the bound.
  for (int i = 1; i <= 6; ++i) q.push("service-event", "{\"s\":" + std::to_string(i) + "}");
  EXPECT_EQ(q.take().events.size(), 6u);

  // The payload bound counts too.
  PageQueue small(100, 20);
  small.push("service-log", "{\"text\":\"0123456789\"}");  // 21 bytes: over the bound, dropped
  small.push("service-event", "{}");
  batch = small.take();
  EXPECT_EQ(batch.dropped_lines, 1u);
  EXPECT_EQ(delivered(batch), (std::vector<std::string>{"service-event {}", "service-log-dropped {\"project_ids\":null}"}));
}

// A batch after lines were dropped tells the pages whose they were, once: lines the queue's bound
// dropped (of the projects named), lines lost before the queue (every project a page takes,
// null when the pages take all), and nothing when no page takes any.
TEST(PageQueue, DroppedLinesAreToldWithTheirProjects) {
  const std::vector<std::string> projects = {"b", "a", "b", "c", "a", "a"};
  auto key = [&](size_t i) { return std::string_view(projects[i]); };
  auto payload = [&](size_t i) { return "{\"n\":" + std::to_string(i) + "}"; };
  struct Case {
    const char* name;
    std::optional<EventKeys> narrowed;
    bool lost;          // lines_lost() before the push
    size_t max_events;  // the queue's bound
    std::string notice;  // the last event of the batch ("" for none)
  };
  const Case cases[] = {
      {"nothing dropped", std::nullopt, false, 10, ""},
      {"the bound drops b, a, b", std::nullopt, false, 3, "service-log-dropped {\"project_ids\":[\"a\",\"b\"]}"},
      {"narrowed to a and c: the bound drops a", EventKeys{"a", "c"}, false, 3, "service-log-dropped {\"project_ids\":[\"a\"]}"},
      {"lost, narrowed to a and c", EventKeys{"a", "c"}, true, 10, "service-log-dropped {\"project_ids\":[\"a\",\"c\"]}"},
      {"lost, not narrowed", std::nullopt, true, 10, "service-log-dropped {\"project_ids\":null}"},
      {"lost, no project taken", EventKeys{}, true, 10, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageQueue q(c.max_events, 1 << 20);
    q.narrow("service-log", c.narrowed);
    if (c.lost) {
      EXPECT_EQ(q.lines_lost(), c.notice != "");  // an empty queue with news asks for a hand-over
    }
    q.push_many("service-log", projects.size(), key, payload);
    auto batch = q.take();
    auto events = delivered(batch);
    const std::string last = events.empty() ? "" : events.back();
    EXPECT_EQ(last.rfind("service-log-dropped", 0) == 0 ? last : "", c.notice);
    EXPECT_TRUE(q.take().events.empty());
  }
  // A loss while a hand-over is due already asks for no second one.
  PageQueue q;
  q.push("service-event", "{}");
  EXPECT_FALSE(q.lines_lost());
  EXPECT_FALSE(q.lines_lost());
  EXPECT_EQ(delivered(q.take()), (std::vector<std::string>{"service-event {}", "service-log-dropped {\"project_ids\":null}"}));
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
    many.push_many(c.event, c.count, {}, [&](size_t i) {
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
  auto empty_object = [](size_t) { return std::string("{}"); };
  EXPECT_FALSE(q.push_many("service-log", 0, {}, empty_object).queued);
  EXPECT_TRUE(q.push_many("service-log", 2, {}, empty_object).was_empty);
  auto again = q.push_many("service-log", 2, {}, empty_object);
  EXPECT_TRUE(again.queued);
  EXPECT_FALSE(again.was_empty);
  EXPECT_EQ(q.take().events.size(), 4u);
}

// Lines of projects no page shows are not queued and not made; they do not count as dropped,
// take no room from the lines that are shown and ask for no hand-over.
TEST(PageQueue, NarrowedLinesOfOtherProjectsAreNeverQueued) {
  const std::vector<std::string> projects = {"a", "b", "a", "c", "a", "b"};
  auto key = [&](size_t i) { return std::string_view(projects[i]); };
  std::vector<size_t> made;
  auto payload = [&](size_t i) {
    made.push_back(i);
    return "{\"p\":\"" + projects[i] + "\",\"n\":" + std::to_string(i) + "}";
  };
  struct Case {
    const char* name;
    std::optional<EventKeys> keys;
    std::vector<size_t> queued;
  };
  const Case cases[] = {
      {"not narrowed", std::nullopt, {0, 1, 2, 3, 4, 5}},
      {"one project", EventKeys{"a"}, {0, 2, 4}},
      {"two projects", EventKeys{"b", "c"}, {1, 3, 5}},
      {"none", EventKeys{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageQueue q(2, 1 << 20);
    q.narrow("service-log", c.keys);
    made.clear();
    auto pushed = q.push_many("service-log", projects.size(), key, payload);
    EXPECT_EQ(pushed.queued, !c.queued.empty());
    EXPECT_EQ(pushed.was_empty, !c.queued.empty());
    auto batch = q.take();
    if (c.queued.size() > 2) batch.events.pop_back();  // the drop notice (its own test above)
    // The bound of two lines applies to the lines that are taken.
    const size_t kept = std::min<size_t>(2, c.queued.size());
    std::vector<size_t> expected(c.queued.end() - kept, c.queued.end());
    EXPECT_EQ(made, expected);
    ASSERT_EQ(batch.events.size(), kept);
    for (size_t n = 0; n < kept; ++n) EXPECT_EQ(batch.events[n].key, projects[expected[n]]);
    EXPECT_EQ(batch.dropped_lines, c.queued.size() - kept);
  }

  // Other events are not narrowed; a narrowing ends with null.
  PageQueue q;
  q.narrow("service-log", EventKeys{});
  EXPECT_TRUE(q.push_many("service-event", 1, key, [](size_t) { return std::string("{}"); }).queued);
  q.narrow("service-log", std::nullopt);
  q.push_many("service-log", 1, key, [](size_t) { return std::string("{}"); });
  EXPECT_EQ(q.take().events.size(), 2u);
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
