// zorvik-app: the desktop program. The entry builds the configuration on a thread of its
// own, then hands the window shell the invoke handler, the exit road and the setup hook and
// runs the GTK main loop until the program ends.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app.hpp"
#include "commands/dispatcher.hpp"
#include "platform/memory.hpp"
#include "platform/signals.hpp"
#include "setup.hpp"
#include "shell/gtk_shell.hpp"
#include "shutdown.hpp"
#include "zorvik/descriptors.hpp"

namespace {

using zorvik_app::AppConfig;

[[noreturn]] void fatal(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  zorvik_app::platform::exit_now(101);
}

// The configuration is assembled on a thread with an 8 MiB stack; the caller waits for it.
std::optional<AppConfig> build_config() {
  struct Job {
    std::optional<AppConfig> config;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    pthread_setname_np(pthread_self(), "app-config");
    static_cast<Job*>(p)->config = zorvik_app::generated_config(zorvik_app::embedded_assets());
    return nullptr;
  };
  int rc = pthread_create(&thread, &attr, body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(job.config);
}

}  // namespace

int main() {
  // Before any thread allocates: what a flood leaves on the heap can then be given back.
  zorvik_app::platform::use_one_heap();
  // Room for the local API's clients and the engine's own work alike; every child the
  // engine starts gets back the limit we were given (zorvik/descriptors.hpp).
  zorvik::raise_descriptor_limit();
  zorvik_app::GtkShell::prepare_web_processes();
  // At once: from here on SIGTERM and SIGINT only wake the signal road, whichever thread the
  // kernel hands them to.
  zorvik_app::platform::install_exit_signal_handler();

  auto config = build_config();
  if (!config) fatal("the generated application configuration failed during its creation");

  zorvik::Runtime runtime;
  zorvik_app::App* app_ptr = nullptr;
  zorvik_app::GtkShell shell(
      *config,
      [&app_ptr](const std::string&, const std::string& command, nlohmann::json args, zorvik_app::Responder respond) {
        return zorvik_app::invoke_dispatch(*app_ptr, command, std::move(args), std::move(respond));
      },
      [&app_ptr] { zorvik_app::run_exit_road(app_ptr->states); });
  zorvik_app::App app{runtime, shell, *config, {}};
  app_ptr = &app;

  int code = shell.run([&app] { return zorvik_app::setup(app); });
  // The process ends here without unwinding: tasks of the run time may still be running.
  zorvik_app::platform::exit_now(code);
}
