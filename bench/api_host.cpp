// A host of the engine and the local API for benchmarks and end-to-end tests: what the
// desktop program runs behind its window, without the window.
//
// Usage: api_host --port N --token TOKEN --data DIR
//   --port   port on 127.0.0.1 (0 takes a free one)
//   --token  the access token the API asks for
//   --data   folder of projects.json, events.jsonl and the logs (created when missing)
// Prints "listening on 127.0.0.1:{port}" on standard output once it accepts connections.
// Runs until SIGINT or SIGTERM (also sent when its parent dies), then stops every service
// it started and exits 0. Services run through the login shell named by SHELL.
#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zorvik/api/router.hpp"
#include "zorvik/api/server.hpp"
#include "zorvik/descriptors.hpp"
#include "zorvik/engine.hpp"
#include "zorvik/runtime.hpp"
#include "zorvik/supervisor.hpp"

namespace fs = std::filesystem;

namespace {

struct Options {
  std::optional<long> port;
  std::optional<std::string> token;
  std::optional<fs::path> data;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--port") {
      char* end = nullptr;
      long port = std::strtol(value, &end, 10);
      if (*value == '\0' || *end != '\0' || port < 0 || port > 65535) return std::nullopt;
      o.port = port;
    } else if (name == "--token") {
      o.token = value;
    } else if (name == "--data") {
      o.data = value;
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || !o.port || !o.token || o.token->empty() || !o.data) return std::nullopt;
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: api_host --port N --token TOKEN --data DIR\n");
    return 2;
  }
  // The signals that end the host are taken by sigwait on this thread only: block them
  // before any other thread exists so that every thread inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test that dies takes its host with it
  zorvik::raise_descriptor_limit();    // as the desktop program does at its start

  const fs::path data = *options->data;
  std::error_code ec;
  fs::create_directories(data / "logs", ec);
  zorvik::Runtime runtime;
  auto engine = zorvik::Engine::create(data / "projects.json", data / "logs");
  auto router = zorvik::api::build_router(engine, *options->token, runtime.blocking_pool());
  auto listener = zorvik::api::listen_local_api(runtime.executor(), static_cast<uint16_t>(*options->port));
  if (!listener) {
    std::fprintf(stderr, "api_host: cannot listen on 127.0.0.1:%ld: %s\n", *options->port, listener.error().c_str());
    return 1;
  }
  std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(listener->local_endpoint().port()));
  std::fflush(stdout);
  runtime.spawn(zorvik::api::serve_listener(router, std::move(*listener)), "local API");

  int received = 0;
  sigwait(&stop_signals, &received);
  zorvik::block_on_stop_all(*engine);
  runtime.stop();
  return 0;
}
