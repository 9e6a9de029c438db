#include "api_server_fixture.hpp"
#include "transport/log_backlog.hpp"
#include "transport/ws_session.hpp"
#include "zorvik/api/stream_message.hpp"

namespace zorvik::testing {
namespace {

class EventStream : public ApiServer {
 protected:
  WsClient connect() { return WsClient(port_, {{"x-zorvik-token", kToken}}); }
};

TEST_F(EventStream, UpgradeChecksAnswerInOrder) {
  const HeaderList good = {{"Connection", "keep-alive, Upgrade"},
                           {"Upgrade", "WebSocket"},
                           {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                           {"Sec-WebSocket-Version", "13"},
                           {"x-zorvik-token", kToken}};
  auto without = [&](const std::string& name) {
    HeaderList h;
    for (auto& kv : good)
      if (kv.first != name) h.push_back(kv);
    return h;
  };
  auto with = [&](const std::string& name, const std::string& value) {
    HeaderList h = without(name);
    h.emplace_back(name, value);
    return h;
  };
  HeaderList several_faults = with("Upgrade", "x");
  for (auto& kv : several_faults)
    if (kv.first == "Sec-WebSocket-Version") kv.second = "8";
  struct Case {
    const char* name;
    HeaderList headers;
    unsigned status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"no Connection", without("Connection"), 400, "Connection header did not include 'upgrade'"},
      {"Connection without upgrade", with("Connection", "keep-alive"), 400, "Connection header did not include 'upgrade'"},
      {"no Upgrade", without("Upgrade"), 400, "`Upgrade` header did not include 'websocket'"},
      {"Upgrade of another protocol", with("Upgrade", "h2c"), 400, "`Upgrade` header did not include 'websocket'"},
      {"no key", without("Sec-WebSocket-Key"), 400, "`Sec-WebSocket-Key` header missing"},
      {"version 8", with("Sec-WebSocket-Version", "8"), 400, "`Sec-WebSocket-Version` header did not include '13'"},
      {"several faults: the first wins", several_faults, 400, "`Upgrade` header did not include 'websocket'"},
  };
  for (auto& c : cases) {
    auto reply = call_raw("GET", "/api/ws", c.headers);
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(reply.body, c.body) << c.name;
    EXPECT_EQ(reply.content_type, "text/plain; charset=utf-8") << c.name;
  }
  auto old = send_raw(port_, raw_request("GET", "/api/ws", good, "", "HTTP/1.0"));
  EXPECT_EQ(old.status, 426u);
  EXPECT_EQ(old.body, "WebSocket request couldn't be upgraded since no upgrade state was present");

  auto no_token = call_raw("GET", "/api/ws", without("x-zorvik-token"));
  EXPECT_EQ(no_token.status, 401u);
  EXPECT_EQ(no_token.content_type, "application/json");
}

// The route alone judges and answers the upgrade: what it accepts, the library does not
// refuse a second time with texts of its own, and the answer names no server.
TEST_F(EventStream, UpgradeAnswerIsTheRoutes) {
  struct Case {
    const char* name;
    std::string connection;
    std::string key;
    std::string accept;
  };
  const std::vector<Case> cases = {
      {"the RFC's sample key", "keep-alive, Upgrade", "dGhlIHNhbXBsZSBub25jZQ==", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="},
      {"a key of any length", "Upgrade", std::string(40, 'k'), "GVvUU5IihR2eT0KQ2Ib+uuN3v3c="},
      {"upgrade inside a longer word", "keep-alive-upgrades", "dGhlIHNhbXBsZSBub25jZQ==", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="},
  };
  for (const auto& c : cases) {
    auto reply = call_raw("GET", "/api/ws",
                          {{"Connection", c.connection},
                           {"Upgrade", "websocket"},
                           {"Sec-WebSocket-Key", c.key},
                           {"Sec-WebSocket-Version", "13"},
                           {"x-zorvik-token", kToken}});
    EXPECT_EQ(reply.status, 101u) << c.name << ": " << reply.body;
    EXPECT_EQ(reply.headers["sec-websocket-accept"], c.accept) << c.name;
    EXPECT_EQ(reply.headers["connection"], "upgrade") << c.name;
    EXPECT_EQ(reply.headers["upgrade"], "websocket") << c.name;
    EXPECT_EQ(reply.headers.count("server"), 0u) << c.name;
    EXPECT_EQ(reply.headers.size(), 3u) << c.name;
  }
}

// A client frame over 16 MiB ends the session as soon as its header arrives.
TEST_F(EventStream, OversizedClientFrameEndsTheSession) {
  RawConnection c(port_);
  ASSERT_TRUE(c.send_all(raw_request("GET", "/api/ws",
                                     {{"Connection", "Upgrade"},
                                      {"Upgrade", "websocket"},
                                      {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                      {"Sec-WebSocket-Version", "13"},
                                      {"x-zorvik-token", kToken}},
                                     "")));
  EXPECT_EQ(c.status_line(), "HTTP/1.1 101 Switching Protocols");
  // A masked text frame announcing 16 MiB + 1 bytes; a few of them follow.
  const uint64_t length = 16 * 1024 * 1024 + 1;
  std::string frame = {'\x81', '\xFF'};
  for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xFF);
  frame += std::string(4, '\x5A') + std::string(1024, 'x');
  ASSERT_TRUE(c.send_all(frame));
  // The server closes (after the snapshot, maybe a Close frame); it never waits for the
  // rest. A session that waits would send a Ping every 30 s: the deadline ends the wait.
  const auto deadline = std::chrono::steady_clock::now() + kClientTimeout;
  bool closed = false;
  while (!closed && !c.timed_out && std::chrono::steady_clock::now() < deadline) closed = c.receive().empty() && !c.timed_out;
  EXPECT_TRUE(closed) << "the session waited for the frame's payload";
}

// A client message may be made of several frames: up to 64 MiB in all, 16 MiB a frame. The
// session goes on after what the limits allow and ends at once after what they do not.
TEST_F(EventStream, ClientMessagesOfSeveralFramesWithinTheLimits) {
  constexpr size_t kMiB = 1024 * 1024;
  struct Case {
    const char* name;
    std::vector<size_t> frames;
    bool goes_on;
  };
  const std::vector<Case> cases = {
      {"two frames of 10 MiB", {10 * kMiB, 10 * kMiB}, true},
      {"one frame of 16 MiB", {16 * kMiB}, true},
      {"four frames of 16 MiB: 64 MiB in all", {16 * kMiB, 16 * kMiB, 16 * kMiB, 16 * kMiB}, true},
      {"a frame over 16 MiB", {1024, 16 * kMiB + 1}, false},
      {"a message over 64 MiB", {16 * kMiB, 16 * kMiB, 16 * kMiB, 16 * kMiB, 1}, false},
  };
  uint64_t seq = 100;
  for (const auto& c : cases) {
    auto client = connect();
    EXPECT_EQ(client.read_text(), R"({"payload":[],"type":"snapshot"})") << c.name;
    const bool sent = client.send_frames(c.frames);
    if (c.goes_on) {
      ASSERT_TRUE(sent) << c.name;
    }
    // The Pong tells that the session has read the whole message and goes on: only then is
    // the event sent, which such a session passes on.
    ++seq;
    auto next = client.read_after_pong([&] { engine_->cli().cli_events.send(CliEvent{seq}); });
    if (c.goes_on) {
      EXPECT_EQ(next, R"({"payload":{"seq":)" + std::to_string(seq) + R"(},"type":"cli-event"})") << c.name;
    } else {
      EXPECT_EQ(next, std::nullopt) << c.name;
    }
  }
}

TEST_F(EventStream, SnapshotFirstThenEventsAsTheyHappen) {
  auto client = connect();
  EXPECT_EQ(client.read_text(), R"({"payload":[],"type":"snapshot"})");

  // A text from the client changes nothing.
  client.send_text("start everything");

  ASSERT_EQ(call("POST", "/api/projects", R"({"id":"web","name":"Web","path":"/p","command":"c"})").status, 200u);
  EXPECT_EQ(client.read_text(),
            R"({"payload":[{"config":{"command":"c","env":{},"id":"web","name":"Web","path":"/p","restart":"never"},)"
            R"("state":{"seq":0,"status":"stopped"}}],"type":"snapshot"})");

  auto handle = *engine_->service("web");
  ServiceStatus running{ServiceState::running, 4242, std::nullopt, std::nullopt, std::nullopt, 1700000000000u,
                        handle->next_status_seq()};
  publish_status(*handle, running);
  EXPECT_EQ(client.read_text(),
            R"({"payload":{"project_id":"web","state":{"pid":4242,"seq":1,"started_at_ms":1700000000000,)"
            R"("status":"running"}},"type":"service-event"})");

  engine_->log_events().send(LogEvent{"web", LogLine{1700000000001u, 3, LogStream::out, "ready on :3000"}});
  EXPECT_EQ(client.read_text(),
            R"({"payload":{"line":{"seq":3,"stream":"out","text":"ready on :3000","ts_ms":1700000000001},)"
            R"("project_id":"web"},"type":"service-log"})");

  engine_->config_events().send(ConfigEvent{"web", "http://localhost:3000"});
  EXPECT_EQ(client.read_text(), R"({"payload":{"project_id":"web","url":"http://localhost:3000"},"type":"service-config"})");
  engine_->config_events().send(ConfigEvent{"web", std::nullopt});
  EXPECT_EQ(client.read_text(), R"({"payload":{"project_id":"web","url":null},"type":"service-config"})");

  engine_->cli().cli_events.send(CliEvent{7});
  EXPECT_EQ(client.read_text(), R"({"payload":{"seq":7},"type":"cli-event"})");

  ASSERT_EQ(call("DELETE", "/api/projects/web").status, 200u);
  EXPECT_EQ(client.read_type("snapshot"), R"({"payload":[],"type":"snapshot"})");
}

TEST_F(EventStream, EverySessionGetsEveryEventAndLeavesCleanly) {
  {
    auto first = connect();
    auto second = connect();
    EXPECT_EQ(first.read_text(), R"({"payload":[],"type":"snapshot"})");
    EXPECT_EQ(second.read_text(), R"({"payload":[],"type":"snapshot"})");
    engine_->log_events().send(LogEvent{"x", LogLine{1, 1, LogStream::err, "e"}});
    auto expected = api::log_event_message(LogEvent{"x", LogLine{1, 1, LogStream::err, "e"}});
    EXPECT_EQ(first.read_text(), expected);
    EXPECT_EQ(second.read_text(), expected);
  }
  // Both clients are gone; the server goes on serving.
  EXPECT_EQ(call("GET", "/api/status").status, 200u);
}

TEST_F(EventStream, AClientThatLagsOnTheProjectListGetsAFreshSnapshot) {
  auto client = connect();
  EXPECT_EQ(client.read_text(), R"({"payload":[],"type":"snapshot"})");
  // Output the client does not read: more than the connection's buffers hold, so the
  // session's sends wait and the project-list signals pile up past their channel's 64.
  const int kLines = 40;
  for (int i = 0; i < kLines; ++i)
    engine_->log_events().send(LogEvent{"web", LogLine{1, static_cast<uint64_t>(i), LogStream::out, std::string(1 << 20, 'x')}});
  const int kSignals = 200;
  for (int i = 0; i < kSignals; ++i) engine_->notify_projects_changed();
  add("web");  // the last change: one more signal, after which the list holds web

  int lines = 0, snapshots = 0;
  std::string last_snapshot;
  while (lines < kLines || last_snapshot.find("\"id\":\"web\"") == std::string::npos) {
    auto text = client.read_text();
    if (text.empty()) break;
    if (text.find("\"type\":\"service-log\"") != std::string::npos) ++lines;
    if (text.find("\"type\":\"snapshot\"") != std::string::npos) {
      ++snapshots;
      last_snapshot = text;
    }
  }
  EXPECT_EQ(lines, kLines);  // 40 lines fit the output channel: none lost
  EXPECT_LT(snapshots, kSignals) << snapshots;  // signals were lost to the lag ...
  EXPECT_NE(last_snapshot.find("\"id\":\"web\""), std::string::npos);  // ... yet the list is current
  EXPECT_EQ(call("GET", "/api/status").status, 200u);
}

// The service-log text written straight is the JSON writer's text, byte for byte.
TEST(StreamMessage, OutputLineWrittenStraightIsTheJsonWritersText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "ready on http://localhost:3000"},
      {"empty", ""},
      {"quote and backslash", R"(say "hi" to C:\path\)"},
      {"short escapes", "tab\there\nnew\rcr\bbs\fff"},
      {"other control bytes", std::string("nul\0x\x01\x1f esc\x1b[31m del\x7f", 21)},
      {"escapes at word edges", "1234567\"89abcdef\\0123456\n"},
      {"long without escapes", std::string(1000, 'a')},
      {"UTF-8", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x9A\x80"},
      {"invalid UTF-8", "bad \xFF\xFE" " byte \xC3"},
      {"a lone continuation byte", "\x80" "abc"},
  };
  for (const auto& [name, text] : cases) {
    for (auto stream : {LogStream::out, LogStream::err}) {
      LogEvent e{"web \"1\"", LogLine{UINT64_MAX, 0, stream, text}};
      std::string out = "prefix";
      api::append_log_event_message(out, e);
      EXPECT_EQ(out, "prefix" + api::log_event_message(e)) << name;
    }
  }
  LogEvent odd_id{"\xFFid", LogLine{1, 2, LogStream::out, "x"}};
  std::string out;
  api::append_log_event_message(out, odd_id);
  EXPECT_EQ(out, api::log_event_message(odd_id));
}

LogEvent line_event(uint64_t seq, std::string text) { return LogEvent{"web", LogLine{1700000000000u + seq, seq, LogStream::out, std::move(text)}}; }

// The lines a session holds for its client: a number of lines always, more while they fit the
// byte bound; the oldest go first; what is taken comes oldest first within its limits.
TEST(LogBacklog, KeepsTheNewestLinesWithinItsBounds) {
  const size_t per_line = api::transport::LogBacklog::cost(line_event(0, std::string(100, 'x')));
  struct Case {
    const char* name;
    size_t keep_lines;
    size_t max_bytes;
    int pushed;
    size_t kept;
  };
  const std::vector<Case> cases = {
      {"within both bounds", 4, 100 * per_line, 50, 50},
      {"over the byte bound: the oldest go", 4, 10 * per_line, 50, 10},
      {"the kept lines stay even over the byte bound", 20, 10 * per_line, 50, 20},
      {"a bound below one line keeps the kept lines", 1, 1, 5, 1},
  };
  for (const auto& c : cases) {
    api::transport::LogBacklog backlog(c.keep_lines, c.max_bytes);
    for (int i = 0; i < c.pushed; ++i) backlog.push(line_event(i, std::string(100, 'x')));
    EXPECT_EQ(backlog.size(), c.kept) << c.name;
    EXPECT_EQ(backlog.dropped(), c.pushed - c.kept) << c.name;
    EXPECT_EQ(backlog.bytes(), c.kept * per_line) << c.name;
    std::vector<LogEvent> out;
    backlog.take(out, SIZE_MAX, SIZE_MAX);
    ASSERT_EQ(out.size(), c.kept) << c.name;
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].line.seq, c.pushed - c.kept + i) << c.name;
    EXPECT_TRUE(backlog.empty()) << c.name;
    EXPECT_EQ(backlog.bytes(), 0u) << c.name;
  }

  api::transport::LogBacklog backlog(100, SIZE_MAX);
  for (int i = 0; i < 10; ++i) backlog.push(line_event(i, std::string(i == 0 ? 5000 : 100, 'x')));
  std::vector<LogEvent> out;
  backlog.take(out, 4, 10);
  ASSERT_EQ(out.size(), 1u) << "one line at least, however large";
  backlog.take(out, 4, SIZE_MAX);
  backlog.take(out, SIZE_MAX, 3 * per_line);
  ASSERT_EQ(out.size(), 8u) << "four by the line limit, then three by the byte limit";
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].line.seq, i);
  EXPECT_EQ(backlog.size(), 2u);
}

// A client that reads along gets every line, in order, across many writes of the session,
// bursts as large as the engine's channel holds.
TEST_F(EventStream, AClientThatKeepsUpGetsEveryLineInOrder) {
  auto client = connect();
  EXPECT_EQ(client.read_text(), R"({"payload":[],"type":"snapshot"})");
  uint64_t seq = 0;
  for (int burst = 0; burst < 4; ++burst) {
    std::vector<LogEvent> lines;
    for (size_t i = 0; i < Engine::kLogEventCapacity; ++i, ++seq) {
      // Lengths from 0 to about 1 KiB, some with escapes, so frames of every head size mix.
      std::string text(seq * 37 % 1100, static_cast<char>('a' + seq % 26));
      if (seq % 7 == 0) text += "\t\"quoted\"";
      lines.push_back(line_event(seq, std::move(text)));
    }
    std::vector<std::string> expected;
    for (auto& e : lines) expected.push_back(api::log_event_message(e));
    engine_->log_events().send_all(std::move(lines));
    for (size_t i = 0; i < expected.size(); ++i) {
      auto text = client.read_text();
      ASSERT_EQ(text, expected[i]) << "burst " << burst << ", line " << i;
    }
  }
}

// A client that does not read loses the oldest lines once its connection, its session and
// the engine's channel are full; it then gets the newest ones, in order, without a gap.
TEST_F(EventStream, AClientThatDoesNotReadLosesItsOldestLines) {
  auto client = connect();
  EXPECT_EQ(client.read_text(), R"({"payload":[],"type":"snapshot"})");
  // 10000 lines of 4 KiB (40 MiB): far more than the connection, the session and the
  // engine's channel (4096 lines) hold together.
  const uint64_t kLines = 10000;
  for (uint64_t i = 0; i < kLines; ++i) engine_->log_events().send(line_event(i, std::string(4096, 'x')));
  std::vector<uint64_t> seqs;
  while (seqs.empty() || seqs.back() != kLines - 1) {
    auto text = client.read_type("service-log");
    ASSERT_FALSE(text.empty());
    auto at = text.find("\"seq\":");
    seqs.push_back(std::stoull(text.substr(at + 6)));
  }
  for (size_t i = 1; i < seqs.size(); ++i) ASSERT_LT(seqs[i - 1], seqs[i]) << "in order";
  // What the connection and the session took first arrives; of the rest, the oldest were
  // lost, and the newest the channel keeps arrive without a gap.
  EXPECT_LT(seqs.size(), kLines) << "the oldest were dropped, not held";
  ASSERT_GT(seqs.size(), Engine::kLogEventCapacity);
  for (size_t i = seqs.size() - Engine::kLogEventCapacity + 1; i < seqs.size(); ++i)
    EXPECT_EQ(seqs[i], seqs[i - 1] + 1) << i;
  EXPECT_EQ(call("GET", "/api/status").status, 200u);
}

// Clients that stop reading during a flood cost no more than the session's bound each: what
// a session has not taken waits in the engine's channel, which every session shares. Once
// they read again, they get every line the channel kept, in order.
TEST_F(EventStream, AStalledClientHoldsNoMoreThanTheSessionsBound) {
  constexpr int kClients = 3;
  std::vector<std::unique_ptr<WsClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<WsClient>(port_, HeaderList{{"x-zorvik-token", kToken}}));
    EXPECT_EQ(clients.back()->read_text(), R"({"payload":[],"type":"snapshot"})");
  }
  // As many lines as the channel keeps, 8 KiB each (32 MiB): more than a connection holds.
  const uint64_t kLines = Engine::kLogEventCapacity;
  for (uint64_t i = 0; i < kLines; ++i) engine_->log_events().send(line_event(i, std::string(8192, 'x')));
  // Each session fills what it may hold, then waits for its client.
  ASSERT_TRUE(eventually([&] {
    auto held = api::transport::output_held();
    if (held.size() != kClients) return false;
    for (const auto& h : held)
      if (h.now < api::transport::kSessionOutputBound / 2) return false;
    return true;
  }));
  for (const auto& h : api::transport::output_held()) {
    EXPECT_LE(h.now, api::transport::kSessionOutputBound);
    EXPECT_LE(h.most, api::transport::kSessionOutputBound) << "the most the session held at once";
  }

  for (auto& client : clients) {
    for (uint64_t i = 0; i < kLines; ++i) {
      auto text = client->read_type("service-log");
      ASSERT_EQ(text, api::log_event_message(line_event(i, std::string(8192, 'x')))) << i;
    }
  }
}

}  // namespace
}  // namespace zorvik::testing
