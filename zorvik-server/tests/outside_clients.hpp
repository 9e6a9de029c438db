#pragma once
// Clients of the local API that are not our own code: libcurl for HTTP, and Python's
// websockets (Debian's python3-websockets, run as a child: tests/ws_client.py) for the
// event stream. Every wait has a generous time-out that fails the test instead of hanging.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "../../zorvik-engine/tests/child_pipe.hpp"

namespace zorvik::testing {

struct CurlReply {
  long status = 0;
  std::string content_type;
  std::string body;
};

// One request through libcurl: `headers` as curl takes them ("Name: value"); a POST or PUT
// without a body sends an empty one. Never through a proxy.
inline CurlReply curl_request(uint16_t port, const std::string& method, const std::string& target,
                              const std::vector<std::string>& headers, const std::optional<std::string>& body = {}) {
  CurlReply reply;
  CURL* h = curl_easy_init();
  if (!h) {
    ADD_FAILURE() << "curl_easy_init failed";
    return reply;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + target;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
  std::string sent = body.value_or("");
  if (body || method == "POST" || method == "PUT") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, sent.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(sent.size()));
  }
  curl_slist* list = nullptr;
  for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
  });
  CURLcode rc = curl_easy_perform(h);
  EXPECT_EQ(rc, CURLE_OK) << method << " " << target << ": " << curl_easy_strerror(rc);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  char* type = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type);
  if (type) reply.content_type = type;
  curl_slist_free_all(list);
  curl_easy_cleanup(h);
  return reply;
}

// tests/ws_client.py connected to the event stream of 127.0.0.1:port; each message is one
// line of its standard output. An empty token sends none.
class PythonWsClient {
 public:
  static constexpr auto kLineTimeout = std::chrono::seconds(60);

  PythonWsClient(uint16_t port, const std::string& token, const std::string& origin = {}) {
    std::string script = "exec /usr/bin/python3 '" ZORVIK_SERVER_TESTS_DIR "/ws_client.py' ws://127.0.0.1:" +
                         std::to_string(port) + "/api/ws '" + token + "'";
    if (!origin.empty()) script += " '" + origin + "'";
    child_ = spawn_sh(script);
  }
  ~PythonWsClient() {
    ::kill(child_.pid, SIGTERM);
    ::close(child_.read_fd);
    wait_child(child_.pid);
  }

  // The next line without its line end; "" (and a failure) after the time-out or at the end.
  std::string read_line() {
    auto deadline = std::chrono::steady_clock::now() + kLineTimeout;
    for (;;) {
      if (auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{child_.read_fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[65536];
      ssize_t n = ::read(child_.read_fd, buf, sizeof buf);
      if (n <= 0) break;
      pending_.append(buf, static_cast<size_t>(n));
    }
    ADD_FAILURE() << "no line from the Python client; pending: " << pending_;
    return {};
  }

 private:
  ChildPipe child_;
  std::string pending_;
};

}  // namespace zorvik::testing
