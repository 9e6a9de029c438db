#include "zorvik/api/server.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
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

// tests/flood_client.py: COUNT connections without the token whose headers never end, each
// opened again once the server closes it. Ended with SIGTERM when the test is done.
class FloodClient {
 public:
  FloodClient(uint16_t port, int count)
      : child_(spawn_sh("exec /usr/bin/python3 '" ZORVIK_SERVER_TESTS_DIR "/flood_client.py' " + std::to_string(port) +
                        " " + std::to_string(count))) {}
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

api::ServerOptions small_room() {
  api::ServerOptions options;
  options.max_waiting = 4;
  options.header_time = std::chrono::minutes(10);  // only the cap closes anything here
  options.unfinished_headers = std::chrono::milliseconds(0);
  return options;
}

class SmallWaitingRoom : public ApiServer {
 protected:
  SmallWaitingRoom() : ApiServer(small_room()) {}

  std::unique_ptr<RawConnection> connect(const std::string& first_bytes = {}) {
    auto c = std::make_unique<RawConnection>(port_);
    if (!first_bytes.empty()) {
      EXPECT_TRUE(c->send_all(first_bytes));
    }
    return c;
  }
  // The server closed the connection (rather than the wait running out).
  static bool closed(RawConnection& c) { return c.receive().empty() && !c.timed_out; }
};

// At the cap a new connection takes the place of one that has shown it is no client about
// to send the token: first one whose request was refused, else one whose headers are
// unfinished. One that has sent nothing is never closed for it, however many come; when
// only such connections wait, a new one waits until a place frees.
TEST_F(SmallWaitingRoom, AtTheCapARefusedOrUnfinishedRequestMakesRoomNeverAConnectionThatHasSentNothing) {
  // Connections that have shown the token do not count.
  std::vector<std::unique_ptr<RawConnection>> passed;
  for (int i = 0; i < 6; ++i) {
    passed.push_back(connect());
    ASSERT_EQ(exchange(*passed.back(), kWithToken), "HTTP/1.1 200 OK");
  }
  // A refused request keeps its connection waiting; one with the token takes it out.
  const std::string without_token = raw_request("GET", "/api/status", {}, {});
  passed.push_back(connect());
  ASSERT_EQ(exchange(*passed.back(), without_token), "HTTP/1.1 401 Unauthorized");
  ASSERT_EQ(exchange(*passed.back(), kWithToken), "HTTP/1.1 200 OK");
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (int i = 0; i < 3; ++i) silent.push_back(connect());
  auto refused = connect();
  ASSERT_EQ(exchange(*refused, without_token), "HTTP/1.1 401 Unauthorized");

  // The room is full: each new connection takes the place of the one refused or unfinished.
  auto unfinished = connect(kPartial);
  EXPECT_TRUE(closed(*refused));
  for (int i = 0; i < 5; ++i) {
    auto next = connect(kPartial);
    EXPECT_TRUE(closed(*unfinished)) << i;
    unfinished = std::move(next);
  }
  // Six came and went while the silent ones waited: they are still served.
  EXPECT_EQ(exchange(*silent[0], kWithToken), "HTTP/1.1 200 OK");

  // Only connections that have sent nothing wait: a new one, the token in its request,
  // waits in the kernel's queue until one of them goes, and closes none of them.
  silent.push_back(connect());
  silent.push_back(connect());  // in the place of the last unfinished one
  EXPECT_TRUE(closed(*unfinished));
  auto newcomer = connect(kWithToken);
  silent.back().reset();
  EXPECT_EQ(newcomer->status_line(), "HTTP/1.1 200 OK");
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(exchange(*silent[i], kWithToken), "HTTP/1.1 200 OK") << i;
  for (auto& connection : passed) EXPECT_EQ(exchange(*connection, kWithToken), "HTTP/1.1 200 OK");
}

api::ServerOptions churning_room() {
  api::ServerOptions options;
  options.header_time = std::chrono::minutes(1);  // never the limit here
  options.unfinished_headers = std::chrono::milliseconds(100);
  return options;
}

class ChurningFlood : public ApiServer {
 protected:
  ChurningFlood() : ApiServer(churning_room()) {}
};

// 300 connections without the token whose headers never end, each opened again once the
// server closes it, can turn every place in the room over within a fraction of a second.
// A client with the token that connects and sends its request a while later must not be
// the one closed for them: here the room turns over several times while such a client
// waits, and it is served; the flood's connections stay within the cap.
TEST_F(ChurningFlood, AClientWithTheTokenThatSendsWithinTheHeaderTimeIsServed) {
  const size_t cap = churning_room().max_waiting;
  const size_t before = open_descriptor_count();
  FloodClient flood(port_, 300);
  ASSERT_EQ(flood.read_line(), "ready");

  auto prompt = std::make_unique<RawConnection>(port_);
  EXPECT_EQ(exchange(*prompt, kWithToken), "HTTP/1.1 200 OK");

  RawConnection slow(port_);
  // The connections ahead of it in the kernel's queue, then the whole room twice over.
  const long start = flood.closes();
  ASSERT_GE(start, 0);
  size_t most = 0;
  EXPECT_TRUE(eventually([&] {
    most = std::max(most, open_descriptor_count());
    return flood.closes() >= start + 300 + 2 * static_cast<long>(cap);
  }, std::chrono::seconds(50)));
  EXPECT_EQ(exchange(slow, kWithToken), "HTTP/1.1 200 OK");
  // This process holds the server's connections, both ends of the test's own two and the
  // pipe from the flood client.
  EXPECT_LE(most, before + cap + 2 * 2 + 4);
}

}  // namespace
}  // namespace zorvik::testing
