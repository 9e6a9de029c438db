#pragma once
// Runs the real zorvik-mcp program as a child with pipes on its standard streams and an
// environment of the test's choosing (nothing of the test's own environment leaks in but
// PATH and the sanitizer options). Messages are read with generous time-outs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorvik_mcp::testing {

using Env = std::map<std::string, std::string>;

class McpChild {
 public:
  static constexpr auto kReadTimeout = std::chrono::seconds(60);

  explicit McpChild(const Env& env) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    std::vector<std::string> strings;
    for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* v = std::getenv(keep); v && !env.count(keep)) strings.push_back(std::string(keep) + "=" + v);
    for (const auto& [k, v] : env) strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      char* argv[] = {const_cast<char*>(ZORVIK_MCP_BIN), nullptr};
      ::execve(ZORVIK_MCP_BIN, argv, envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }

  ~McpChild() {
    close_input();
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    ::close(err_);
  }

  void send_line(const std::string& line) {
    std::string data = line + "\n";
    ASSERT_EQ(::write(in_, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  void send(const nlohmann::json& message) { send_line(message.dump()); }

  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // The next line of standard output, or nothing at end of output or after `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = kReadTimeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto nl = out_buf_.find('\n'); nl != std::string::npos) {
        std::string line = out_buf_.substr(0, nl);
        out_buf_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      out_buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  nlohmann::json read_message() {
    auto line = read_line();
    if (!line) {
      ADD_FAILURE() << "no message from zorvik-mcp";
      return nullptr;
    }
    return nlohmann::json::parse(*line);
  }

  // Sends initialize (with `revision`) and the initialized notification; gives the result.
  nlohmann::json initialize(const std::string& revision = "2025-06-18") {
    send({{"jsonrpc", "2.0"},
          {"id", 0},
          {"method", "initialize"},
          {"params", {{"protocolVersion", revision}, {"capabilities", nlohmann::json::object()},
                      {"clientInfo", {{"name", "test"}, {"version", "1"}}}}}});
    nlohmann::json reply = read_message();
    send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    return reply;
  }

  // Calls a tool and gives the whole response message.
  nlohmann::json call(const std::string& tool, const std::optional<nlohmann::json>& arguments = std::nullopt) {
    nlohmann::json params = {{"name", tool}};
    if (arguments) params["arguments"] = *arguments;
    send({{"jsonrpc", "2.0"}, {"id", ++next_id_}, {"method", "tools/call"}, {"params", params}});
    return read_message();
  }

  // The text of a tool result; fails the test when the call was not a plain text result.
  std::string call_text(const std::string& tool, const std::optional<nlohmann::json>& arguments = std::nullopt,
                        bool expect_error = false) {
    nlohmann::json reply = call(tool, arguments);
    const auto& result = reply.at("result");
    EXPECT_EQ(result.at("isError"), expect_error) << reply.dump();
    EXPECT_EQ(result.at("content").size(), 1u);
    return result.at("content").at(0).at("text").get<std::string>();
  }

  // Closes our end of the child's standard output: its next write fails.
  void close_output() {
    ::close(out_);
    out_ = -1;
  }

  // Closes the input (unless told not to) and waits for the exit status (-1 if the child
  // did not exit normally).
  int wait_exit(bool close_stdin = true) {
    if (close_stdin) close_input();
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string stderr_text() {
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(err_, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
    return text;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool exited_ = false;
  int next_id_ = 0;
  std::string out_buf_;
};

// The text of a tool call that failed with message m, as the program renders it.
inline std::string failure_text(const std::string& m) {
  return "{\"error\":{\"message\":" + nlohmann::json(m).dump() + "},\"ok\":false}";
}

}  // namespace zorvik_mcp::testing
