#include "zorvik/api/server.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../../zorvik-engine/tests/child_pipe.hpp"
#include "api_server_fixture.hpp"
#include "zorvik/descriptors.hpp"
#include "zorvik/runtime.hpp"
#include "zorvik/supervisor.hpp"

namespace zorvik::testing {
namespace {

TEST(ListenLocalApi, APortInUseIsAnErrorWithTheSystemText) {
  Runtime runtime{1, 1};
  auto first = api::listen_local_api(runtime.executor(), 0);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->local_endpoint().address().to_string(), "127.0.0.1");
  auto second = api::listen_local_api(runtime.executor(), first->local_endpoint().port());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Address already in use");
}

// tests/flood_client.py: COUNT connections without the token whose headers never end (of
// the given shape), each opened again once the server closes it. Ended with SIGTERM when the test is done.
class FloodClient {
 public:
  FloodClient(uint16_t port, int count, const std::string& shape = "partial")
      : child_(spawn_sh("exec /usr/bin/python3 '" ZORVIK_SERVER_TESTS_DIR "/flood_client.py' " + std::to_string(port) +
                        " " + std::to_string(count) + " " + shape)) {}
  ~FloodClient() {
    ::kill(child_.pid, SIGTERM);
    ::close(child_.read_fd);
    wait_child(child_.pid);
  }
  // The client's next line; "" when none comes within a minute.
  std::string read_line() {
    std::string line;
    char c = 0;
    while (line.size() < 256) {
      pollfd p{child_.read_fd, POLLIN, 0};
      if (::poll(&p, 1, 60 * 1000) <= 0 || ::read(child_.read_fd, &c, 1) != 1) return {};
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  // Opens no more connections; the client then reports whether the server closed them all.
  void stop_reopening() { ::kill(child_.pid, SIGUSR1); }
  // How many of the client's connections the server has closed so far; -1 when it does not say.
  long closes() {
    ::kill(child_.pid, SIGUSR2);
    auto line = read_line();
    return line.starts_with("closes ") ? std::stol(line.substr(7)) : -1;
  }

 private:
  ChildPipe child_;
};

// A soft descriptor limit for this process for the length of a test.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(size_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &before_);
    rlimit low = before_;
    low.rlim_cur = soft;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &before_); }
  bool ok() const { return ok_; }

 private:
  rlimit before_{};
  bool ok_ = false;
};

api::ServerOptions quick_headers() {
  api::ServerOptions options;
  options.header_time = std::chrono::seconds(1);
  return options;
}

class FloodedServer : public ApiServer {
 protected:
  FloodedServer() : ApiServer(quick_headers()) {
    install_fake_login_shell(home_ / "bin");
    std::filesystem::create_directories(home_ / "work");
  }
  ~FloodedServer() override { block_on_stop_all(*engine_); }
};

// Issue 36: 1000 connections without the token, their headers never finished, held every
// descriptor of the program: the token's requests went unanswered and a service's restart
// failed with "Too many open files". Here the flood outnumbers what the descriptor limit
// leaves: the server keeps the engine's reserve free, makes room for the client with the
// token, and closes what waits at the header time limit.
TEST_F(FloodedServer, ClientsWithoutTheTokenCannotTakeTheDescriptorsOfTheEngineOrOfTheToken) {
  const std::string marker = (home_ / "svc.ran").string();
  const std::string go = (home_ / "go").string();
  ProjectConfig c;
  c.id = "svc";
  c.name = "Svc";
  c.path = (home_ / "work").string();
  // The first run exits with a failure once told to; the automatic restart stays up.
  c.command = "if [ -e " + marker + " ]; then exec sleep 30; fi; touch " + marker + "; while [ ! -e " + go +
              " ]; do sleep 0.05; done; exit 3";
  c.restart = RestartPolicy::on_failure;
  ASSERT_TRUE(engine_->add_project(c).ok());
  auto service = engine_->service("svc");
  ASSERT_TRUE(service.ok());

  const size_t limit = open_descriptor_count() + 160;
  const api::ServerOptions options = quick_headers();
  DescriptorLimit low(limit);
  ASSERT_TRUE(low.ok());
  FloodClient flood(port_, 300);
  ASSERT_EQ(flood.read_line(), "ready");
  // The flood holds every descriptor the server lets connections have.
  ASSERT_TRUE(eventually([&] { return open_descriptor_count() + options.descriptor_reserve >= limit; }));

  auto status = call("GET", "/api/status");
  EXPECT_EQ(status.status, 200u) << status.body;
  auto start = call("POST", "/api/projects/svc/start");
  EXPECT_EQ(start.status, 200u) << start.body;
  write_file(go, "");
  EXPECT_TRUE(eventually([&] {
    auto s = (*service)->current_status();
    return s.status == ServiceState::running && s.seq >= 4;  // failed, then restarted
  })) << (*service)->current_status().message.value_or("");

  // Left alone, what still waits is closed once its headers are overdue.
  flood.stop_reopening();
  EXPECT_EQ(flood.read_line(), "closed");
}

class ShortOfDescriptors : public ApiServer {};

// Inside the descriptor reserve, a new connection may take the place of a waiting one that
// may be closed; when none waits at all, it is let in (the reserve's first half is there
// for it).
TEST_F(ShortOfDescriptors, ANewConnectionIsLetInWhenNoneWaits) {
  const size_t reserve = api::ServerOptions{}.descriptor_reserve;
  DescriptorLimit low(open_descriptor_count() + reserve - reserve / 4);
  ASSERT_TRUE(low.ok());
  auto status = call("GET", "/api/status");
  EXPECT_EQ(status.status, 200u) << status.body;
}

// What a connection that keeps to itself gets: the whole reply to a request on it, or ""
// when the server closed it or nothing came in time.
std::string exchange(RawConnection& connection, const std::string& request) {
  if (!connection.send_all(request)) return {};
  std::string got;
  for (;;) {
    auto end = got.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t length = 0;
      if (auto at = got.find("Content-Length: "); at != std::string::npos) length = std::stoul(got.substr(at + 16));
      if (got.size() >= end + 4 + length) return got.substr(0, got.find("\r\n"));
    }
    auto more = connection.receive();
    if (more.empty()) return {};
    got += more;
  }
}

const std::string kPartial = "GET /api/status HTTP/1.1\r\nHost: x\r\nx-slow: a";
const std::string kWithToken = raw_request("GET", "/api/status", {{"x-zorvik-token", kToken}}, {});
const std::string kWithoutToken = raw_request("GET", "/api/status", {}, {});

const std::string kRestWithToken = "\r\nx-zorvik-token: " + kToken + "\r\n\r\n";  // ends kPartial

api::ServerOptions small_room(std::chrono::milliseconds grace) {
  api::ServerOptions options;
  options.max_waiting = 4;
  options.header_time = std::chrono::minutes(10);  // only the cap closes anything here
  options.header_grace = grace;
  return options;
}

class SmallWaitingRoom : public ApiServer {
 protected:
  explicit SmallWaitingRoom(std::chrono::milliseconds grace = std::chrono::minutes(10))
      : ApiServer(small_room(grace)) {}

  std::unique_ptr<RawConnection> connect(const std::string& first_bytes = {}) {
    auto c = std::make_unique<RawConnection>(port_);
    if (!first_bytes.empty()) {
      EXPECT_TRUE(c->send_all(first_bytes));
    }
    return c;
  }
  // The server closed the connection (rather than the wait running out).
  static bool closed(RawConnection& c) { return c.receive().empty() && !c.timed_out; }
  // A connection kept its place: its request, with the token, is served.
  static std::string served(RawConnection& c, bool partial = false) {
    return exchange(c, partial ? kRestWithToken : kWithToken);
  }
};

// At the cap a new connection takes the place of one whose request was refused. Within its
// grace, one that has sent nothing or part of its headers is never closed for it, however
// many come: when only such connections wait, a new one waits until a place frees.
TEST_F(SmallWaitingRoom, AtTheCapARefusedRequestMakesRoomNeverAConnectionWithinItsGrace) {
  // Connections that have shown the token do not count.
  std::vector<std::unique_ptr<RawConnection>> passed;
  for (int i = 0; i < 6; ++i) {
    passed.push_back(connect());
    ASSERT_EQ(exchange(*passed.back(), kWithToken), "HTTP/1.1 200 OK");
  }
  // A refused request keeps its connection waiting; one with the token takes it out.
  passed.push_back(connect());
  ASSERT_EQ(exchange(*passed.back(), kWithoutToken), "HTTP/1.1 401 Unauthorized");
  ASSERT_EQ(exchange(*passed.back(), kWithToken), "HTTP/1.1 200 OK");
  auto silent = connect();
  auto unfinished = connect(kPartial);
  auto refused = connect();
  ASSERT_EQ(exchange(*refused, kWithoutToken), "HTTP/1.1 401 Unauthorized");
  auto later = connect(kPartial);
  // The room is full: the next one takes the refused one's place.
  auto newcomer = connect();
  EXPECT_TRUE(closed(*refused));

  // Only connections within their grace wait: one more, the token in its request, waits in
  // the kernel's queue until one of them goes, and closes none of them.
  auto queued = connect(kWithToken);
  silent.reset();
  EXPECT_EQ(queued->status_line(), "HTTP/1.1 200 OK");
  EXPECT_EQ(served(*unfinished, true), "HTTP/1.1 200 OK");
  EXPECT_EQ(served(*later, true), "HTTP/1.1 200 OK");
  EXPECT_EQ(served(*newcomer), "HTTP/1.1 200 OK");
  for (auto& connection : passed) EXPECT_EQ(exchange(*connection, kWithToken), "HTTP/1.1 200 OK");
}

class RoomPastTheGrace : public SmallWaitingRoom {
 protected:
  RoomPastTheGrace() : SmallWaitingRoom(std::chrono::milliseconds(0)) {}
};

// Past their grace, connections that have sent nothing and connections whose headers are
// unfinished make room alike, the oldest first, after any whose request was refused.
TEST_F(RoomPastTheGrace, TheOldestMakesRoomWhetherSilentOrUnfinishedAfterARefusedOne) {
  auto silent = connect();
  auto unfinished = connect(kPartial);
  auto young = connect();
  auto refused = connect();
  ASSERT_EQ(exchange(*refused, kWithoutToken), "HTTP/1.1 401 Unauthorized");

  auto first = connect();
  EXPECT_TRUE(closed(*refused));
  auto second = connect();
  EXPECT_TRUE(closed(*silent));
  auto third = connect();
  EXPECT_TRUE(closed(*unfinished));
  for (auto* c : {young.get(), first.get(), second.get(), third.get()}) EXPECT_EQ(served(*c), "HTTP/1.1 200 OK");
}

// A room far smaller than the flood, so that most of the flood waits in the kernel's queue
// ahead of a client with the token; the header time is never the limit here.
api::ServerOptions flooded_room() {
  api::ServerOptions options;
  options.max_waiting = 64;
  options.header_time = std::chrono::minutes(1);
  return options;
}

// The parameter: what each flood connection sends (tests/flood_client.py).
class FloodShapes : public ApiServer, public ::testing::WithParamInterface<const char*> {
 protected:
  FloodShapes() : ApiServer(flooded_room()) {}
};

// 300 connections without the token, each opened again once the server closes it, that
// send nothing, the start of a request at once, or a byte a second. The room cannot tell
// them from a client about to send; only time does. Clients with the token that send at
// once or a moment after they connect are served, while the flood turns the room over
// again and again; the flood's connections stay within the cap.
TEST_P(FloodShapes, ClientsWithTheTokenThatSendAtOnceOrAMomentLaterAreServed) {
  const size_t cap = flooded_room().max_waiting;
  const size_t before = open_descriptor_count();
  FloodClient flood(port_, 300, GetParam());
  ASSERT_EQ(flood.read_line(), "ready");
  size_t most = 0;
  auto turned_over = [&](long closes) {
    return eventually([&] {
      most = std::max(most, open_descriptor_count());
      return flood.closes() >= closes;
    }, std::chrono::seconds(50));
  };
  ASSERT_TRUE(turned_over(static_cast<long>(cap)));

  for (const auto delay : {std::chrono::milliseconds(0), std::chrono::milliseconds(300)}) {
    for (int i = 0; i < 3; ++i) {
      RawConnection client(port_);
      std::this_thread::sleep_for(delay);
      EXPECT_EQ(exchange(client, kWithToken), "HTTP/1.1 200 OK") << "sent " << delay.count() << " ms after connecting";
    }
  }
  // The room kept turning over meanwhile.
  EXPECT_TRUE(turned_over(flood.closes() + static_cast<long>(cap)));
  // This process holds the server's connections, both ends of the test's own and the pipe
  // from the flood client.
  EXPECT_LE(most, before + cap + 2 + 4);
}

INSTANTIATE_TEST_SUITE_P(Shapes, FloodShapes, ::testing::Values("silent", "partial", "trickle"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace zorvik::testing
