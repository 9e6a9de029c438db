/*
 * Exercises saving, validating and reporting the proxy settings, and the live proxy check. The
 * fixture makes the private data folder and routes set_network_settings through save, which
 * records each announced event as its name, a space and the JSON payload. Tests compare the stored
 * network.json, its mode, the in-memory config from current_network_config and the view from
 * get_network_settings, run to completion on a Runtime by run_on. The proxy check runs test_proxy
 * against local HttpTestServer instances, whose recorded request lines show whether the request
 * went through the proxy.
 */
#include "zorvik/network_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "http_test_server.hpp"
#include "net_env.hpp"
#include "zorvik/atomic_file.hpp"
#include "zorvik/data_dir.hpp"
#include "zorvik/network_config.hpp"

#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

namespace zorvik {
namespace {
namespace fs = std::filesystem;
using testing::gnome_manual;
using testing::HttpTestServer;
using testing::NetEnv;
using testing::read_file;
using testing::run_on;

// The data folder exists, as after start-up; events are collected.
class NetworkSettings : public ::testing::Test {
 protected:
  // data_dir() is dereferenced unchecked, so it must succeed; the folder is made private here
  // because a save does not create it.
  NetworkSettings() {
    dir_ = *data_dir();
    EXPECT_TRUE(ensure_private_dir(dir_).ok());
  }
  // Each event becomes one string such as "network-changed {...}", so a test can compare the whole
  // event list in one EXPECT_EQ.
  Result<void> save(const NetworkConfig& config) {
    return set_network_settings(config, [this](std::string_view event, const nlohmann::ordered_json& payload) {
      events_.push_back(std::string(event) + " " + payload.dump());
    });
  }
  fs::path file() const { return dir_ / "network.json"; }

  // Lets a test set what the shell and the system proxy settings report, which feeds the
  // auto_shell and auto_system fields of the view.
  NetEnv env_;
  fs::path dir_;
  std::vector<std::string> events_;
};

TEST_F(NetworkSettings, SavesCleanedSettingsPrivatelyAndAnnouncesThem) {
  // Bypass entries are trimmed, empty ones dropped and repeats removed: {" a.local", "", "b",
  // "a.local"} is stored as ["a.local","b"], while the custom URL is stored with its spaces.
  ASSERT_TRUE(save(NetworkConfig{ProxyMode::custom(" http://h:3128 "), {" a.local", "", "b", "a.local"}, true}).ok());
  const std::string stored =
      R"({"mode":"custom","url":" http://h:3128 ","bypass":["a.local","b"],"pass_to_services":true})";
  EXPECT_EQ(read_file(file()), stored);
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(events_, std::vector<std::string>{"network-changed " + stored});
  EXPECT_EQ(current_network_config().bypass, (std::vector<std::string>{"a.local", "b"}));

  Runtime rt(2);
  NetworkSettingsView view = run_on(rt, get_network_settings());
  EXPECT_EQ(view.effective_source, ProxySource::custom);
  // The effective address is the URL trimmed, though the stored config keeps it untrimmed.
  EXPECT_EQ(view.effective_address, std::optional<std::string>("http://h:3128"));
  EXPECT_EQ(network_settings_view_json(view).dump(),
            R"({"config":)" + stored +
                R"(,"effective_source":"custom","effective_address":"http://h:3128","auto_shell":null,"auto_system":null})");
}

// A refused save must leave the file, the in-memory config and the event list as they were.
// Schemes such as ftp and socks4a are refused; bypass entries are checked after trimming and only
// the first bad one is reported, so " bad entry " is named as "bad entry" and the later "a,b" is
// not.
TEST_F(NetworkSettings, RefusesBadInputAndKeepsTheStoredSettings) {
  ASSERT_TRUE(save(NetworkConfig{ProxyMode::direct(), {}, false}).ok());
  const std::string before = read_file(file());
  events_.clear();
  struct Case {
    NetworkConfig config;
    Error error;
  } cases[] = {
      {{ProxyMode::custom("ftp://h:21"), {}, false}, {"proxy_invalid_scheme", "", std::nullopt}},
      {{ProxyMode::custom("socks4a://h:1"), {}, false}, {"proxy_invalid_scheme", "", std::nullopt}},
      {{ProxyMode::automatic(), {"ok.local", " bad entry ", "a,b"}, false},
       {"proxy_bad_no_proxy_entry", "bad entry", std::nullopt}},
      {{ProxyMode::automatic(), {"a,b"}, false}, {"proxy_bad_no_proxy_entry", "a,b", std::nullopt}},
      {{ProxyMode::automatic(), {"no\xc2\xa0" "break"}, false},
       {"proxy_bad_no_proxy_entry", "no\xc2\xa0" "break", std::nullopt}},
  };
  for (const auto& c : cases) {
    auto r = save(c.config);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error) << r.error().code << " " << r.error().detail;
  }
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(current_network_config(), (NetworkConfig{ProxyMode::direct(), {}, false}));
  EXPECT_TRUE(events_.empty());
}

// A missing folder yields the "internal" code with the operating system's error text in its
// detail, and neither the in-memory config nor the event list is touched.
TEST_F(NetworkSettings, UnwritableFolderIsAnInternalErrorAndChangesNothing) {
  fs::remove_all(dir_);  // the folder is not created by a save
  auto r = save(NetworkConfig{ProxyMode::direct(), {}, false});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "internal");
  EXPECT_NE(r.error().detail.find("No such file or directory"), std::string::npos) << r.error().detail;
  EXPECT_EQ(current_network_config(), NetworkConfig{});
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(fs::exists(dir_));
}

// A file start-up could not read whole (too large, a FIFO, a link to nothing) is moved aside
// by the first save, never written over.
TEST_F(NetworkSettings, SaveKeepsAFileStartUpCouldNotRead) {
  // Each case builds a different network.json that start-up could not read; the save must move it
  // to network.json.bak before writing a fresh file.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"over the reading limit",
       [](const fs::path& p) {
         testing::write_file(p, R"({"mode":"custom","url":"http://kept:1","bypass":[],"pass_to_services":false})");
         // Growing the file with truncate makes it exactly one byte past kNetworkFileLimit.
         ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(kNetworkFileLimit) + 1), 0);
       }},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"dangling link", [](const fs::path& p) { fs::create_symlink("elsewhere.json", p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Leftovers of the previous case are removed so that the .bak found below can only come from
    // this case's save.
    fs::remove(file());
    fs::remove(file().string() + ".bak");
    c.make(file());
    struct stat before {};
    // lstat, not stat, so the dangling link itself is measured rather than its missing target.
    ASSERT_EQ(::lstat(file().c_str(), &before), 0);
    ASSERT_TRUE(save(NetworkConfig{ProxyMode::direct(), {}, false}).ok());
    struct stat kept {};
    ASSERT_EQ(::lstat((file().string() + ".bak").c_str(), &kept), 0);
    // An unchanged inode shows the entry itself was moved to .bak, not copied.
    EXPECT_EQ(kept.st_ino, before.st_ino);
    EXPECT_EQ(read_file(file()), R"({"mode":"direct","bypass":[],"pass_to_services":false})");
  }
}

// Two saves at once, many times over: each one succeeds, no temporary file is left and the
// file holds whole the settings that are in use.
TEST_F(NetworkSettings, OverlappingSavesEachWriteAWholeFile) {
  // The two configs differ in every field, so a file mixing both would match neither.
  const NetworkConfig a{ProxyMode::custom("http://a.example:3128"), {"a.local"}, true};
  const NetworkConfig b{ProxyMode::direct(), {}, false};
  std::atomic<int> failed{0};
  auto saver = [&](const NetworkConfig& c) {
    for (int i = 0; i < 200; ++i)
      if (!set_network_settings(c, nullptr).ok()) ++failed;
  };
  std::thread first(saver, a), second(saver, b);
  first.join();
  second.join();
  EXPECT_EQ(failed.load(), 0);
  // Whichever save finished last, the file must equal the JSON of the config now in memory, so
  // disk and memory agree.
  EXPECT_EQ(read_file(file()), network_config_json(current_network_config()).dump());
  EXPECT_FALSE(fs::exists(temp_sibling(file())));
}

TEST_F(NetworkSettings, DirectModeStillShowsWhatAutoWouldFind) {
  env_.shell("printf 'http_proxy=http://u:pw@sh:8080\\n'\n");
  env_.gsettings(gnome_manual("10.1.1.1", 3128));
  ASSERT_TRUE(save(NetworkConfig{ProxyMode::direct(), {}, false}).ok());
  Runtime rt(2);
  auto json = network_settings_view_json(run_on(rt, get_network_settings()));
  EXPECT_EQ(json["effective_source"], "direct");
  EXPECT_EQ(json["effective_address"], nullptr);
  EXPECT_EQ(json["auto_shell"], "http://sh:8080");
  EXPECT_EQ(json["auto_system"], "http://10.1.1.1:3128");
}

// The test request goes to a host name that only the proxy knows, so a success shows that
// it went through the proxy (loopback addresses always bypass it).
constexpr const char* kTestUrl = "http://formulae.zorvik.test/api/formula/gh.json";

// The server plays the proxy and answers 200 with a 300 KiB body; the custom URL is given with
// surrounding spaces, which the check must trim.
TEST_F(NetworkSettings, ProxyTestGoesThroughALocalProxy) {
  HttpTestServer proxy(200, "OK", std::string(300 * 1024, 'x'));
  Runtime rt(2);
  ProxyTestResult r = run_on(rt, test_proxy(ProxyMode::custom(" " + proxy.url() + " "), rt.blocking_pool(), kTestUrl));
  EXPECT_TRUE(r.ok) << r.detail.value_or("");
  EXPECT_EQ(r.detail, std::nullopt);
  // The request line holds the full URL rather than only a path, the form a client sends to a
  // proxy.
  EXPECT_EQ(proxy.request_lines(), std::vector<std::string>{std::string("GET ") + kTestUrl + " HTTP/1.1"});
  auto json = proxy_test_result_json(r);
  EXPECT_EQ(json["ok"], true);
  EXPECT_EQ(json["detail"], nullptr);
}

// Status 299 counts as success, 404 and 599 fail with the status and its reason text, an
// unreachable proxy fails with the connection error, and no detail may contain the proxy password.
// A failed check reports elapsed_ms as 0.
TEST_F(NetworkSettings, ProxyTestFailures) {
  HttpTestServer missing(404, "Nope", "{}");
  HttpTestServer odd(299, "Fine", "{}");
  HttpTestServer unknown(599, "Whatever", "{}");
  const std::string closed = "127.0.0.1:" + std::to_string(HttpTestServer::closed_port());
  struct Case {
    ProxyMode mode;
    bool ok;
    std::string detail;  // expected within the detail
  } cases[] = {
      {ProxyMode::custom(missing.url()), false, "HTTP 404 Not Found"},
      {ProxyMode::custom(unknown.url()), false, "HTTP 599 <unknown status code>"},
      {ProxyMode::custom(odd.url()), true, ""},
      {ProxyMode::custom("http://" + closed), false, "Failed to connect to 127.0.0.1 port"},
      {ProxyMode::custom("http://user:secret@" + closed), false, "Failed to connect"},
  };
  Runtime rt(2);
  for (const auto& c : cases) {
    ProxyTestResult r = run_on(rt, test_proxy(c.mode, rt.blocking_pool(), kTestUrl));
    EXPECT_EQ(r.ok, c.ok) << c.mode.url;
    if (c.ok) continue;
    EXPECT_EQ(r.elapsed_ms, 0u);
    ASSERT_TRUE(r.detail);
    EXPECT_NE(r.detail->find(c.detail), std::string::npos) << *r.detail;
    EXPECT_EQ(r.detail->find("secret"), std::string::npos) << *r.detail;
  }
  EXPECT_EQ(proxy_test_result_json(ProxyTestResult{false, 0, "HTTP 404 Not Found"}).dump(),
            R"({"ok":false,"elapsed_ms":0,"detail":"HTTP 404 Not Found"})");
}

// A socks5 URL is accepted, but the request reaches the target directly: its request line has only
// the path, not a full URL.
TEST_F(NetworkSettings, SocksProxyTestConnectsDirectly) {
  HttpTestServer target(200, "OK", "{}");
  const std::string closed = "127.0.0.1:" + std::to_string(HttpTestServer::closed_port());
  Runtime rt(2);
  // The SOCKS proxy would fail; the client never uses it, so the direct request succeeds.
  ProxyTestResult r =
      run_on(rt, test_proxy(ProxyMode::custom("socks5://" + closed), rt.blocking_pool(), target.url("/gh.json")));
  EXPECT_TRUE(r.ok) << r.detail.value_or("");
  EXPECT_EQ(target.request_lines(), std::vector<std::string>{"GET /gh.json HTTP/1.1"});
}

}  // namespace
}  // namespace zorvik
