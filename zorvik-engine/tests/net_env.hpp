#pragma once
// Test surroundings for the network environment: a TempHome, a temporary PATH folder for
// fake tools (no real gsettings or other program is found), a fake login shell named by
// SHELL, none of the proxy variables, and the process-wide network state reset. Everything
// is put back when the fixture ends.
#include <stdlib.h>
#include <sys/stat.h>

#include <future>
#include <map>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "test_env.hpp"
#include "zorvik/network_config.hpp"
#include "zorvik/proxy.hpp"
#include "zorvik/runtime.hpp"
#include "zorvik/shell_env.hpp"

namespace zorvik::testing {

// Runs a coroutine on `rt` and waits for its result (which need not be default-constructible).
template <class T>
T run_on(Runtime& rt, boost::asio::awaitable<T> task) {
  auto wrapped = [](boost::asio::awaitable<T> t) -> boost::asio::awaitable<std::optional<T>> {
    co_return co_await std::move(t);
  };
  return *boost::asio::co_spawn(rt.executor(), wrapped(std::move(task)), boost::asio::use_future).get();
}

// Writes an executable shell script.
inline std::filesystem::path write_script(const std::filesystem::path& p, const std::string& body) {
  write_file(p, "#!/bin/sh\n" + body);
  ::chmod(p.c_str(), 0755);
  return p;
}

class NetEnv {
 public:
  static constexpr const char* kSaved[] = {"PATH",        "SHELL",     "http_proxy", "HTTP_PROXY", "https_proxy",
                                           "HTTPS_PROXY", "all_proxy", "ALL_PROXY",  "no_proxy",   "NO_PROXY"};

  NetEnv() {
    for (const char* name : kSaved) {
      if (const char* v = std::getenv(name)) saved_[name] = v;
      ::unsetenv(name);
    }
    std::filesystem::create_directories(bin());
    ::setenv("PATH", bin().c_str(), 1);
    // A login shell that reports an environment without proxy variables.
    shell("printf 'PATH=/login/bin:/usr/bin\\nHOME=/nowhere\\n'\n");
    set_network_config(NetworkConfig{});
    clear_auto_proxy_cache_for_testing();
    reset_login_shell_env_for_testing();
  }
  ~NetEnv() {
    for (const char* name : kSaved) {
      auto it = saved_.find(name);
      if (it == saved_.end())
        ::unsetenv(name);
      else
        ::setenv(name, it->second.c_str(), 1);
    }
    set_network_config(NetworkConfig{});
    clear_auto_proxy_cache_for_testing();
    reset_login_shell_env_for_testing();
  }

  std::filesystem::path bin() const { return home_ / "bin"; }
  const TempHome& home() const { return home_; }

  // Replaces the login shell's script; each run also appends its arguments to shell_log().
  void shell(const std::string& body) {
    auto path = write_script(home_ / "shell/login-shell",
                             "echo \"$*\" >> '" + shell_log().string() + "'\n" + body);
    ::setenv("SHELL", path.c_str(), 1);
  }
  std::filesystem::path shell_log() const { return home_ / "shell/runs.log"; }
  // How many times the login shell ran.
  size_t shell_runs() const {
    std::string log = read_file(shell_log());
    return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
  }

  // A fake gsettings that prints `listing` for the proxy schema.
  void gsettings(const std::string& listing) {
    // Shell built-ins only: the PATH holds nothing but fake tools.
    write_script(bin() / "gsettings",
                 "while IFS= read -r l; do printf '%s\\n' \"$l\"; done <<'END'\n" + listing + "END\n");
  }

 private:
  TempHome home_;
  std::map<std::string, std::string> saved_;
};

// A GNOME listing with a manual HTTP proxy and the given SOCKS host.
inline std::string gnome_manual(const std::string& http_host, int http_port, const std::string& socks_host = "",
                                int socks_port = 0) {
  return "org.gnome.system.proxy mode 'manual'\n"
         "org.gnome.system.proxy.http host '" + http_host + "'\n"
         "org.gnome.system.proxy.http port " + std::to_string(http_port) + "\n"
         "org.gnome.system.proxy.https host ''\n"
         "org.gnome.system.proxy.https port 0\n"
         "org.gnome.system.proxy.socks host '" + socks_host + "'\n"
         "org.gnome.system.proxy.socks port " + std::to_string(socks_port) + "\n";
}

}  // namespace zorvik::testing
