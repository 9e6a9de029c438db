// zorvik-app: loads the engine from the data folder and keeps it until interrupted.
#include <csignal>
#include <cstdio>

#include "zorvik/data_dir.hpp"
#include "zorvik/engine.hpp"

int main() {
  auto dir = zorvik::data_dir();
  if (!dir) {
    std::fprintf(stderr, "zorvik-app: %s\n", dir.error().detail.c_str());
    return 1;
  }
  if (auto made = zorvik::ensure_private_dir(*dir); !made) {
    std::fprintf(stderr, "zorvik-app: %s\n", made.error().detail.c_str());
    return 1;
  }
  auto engine = zorvik::Engine::create(*dir / "projects.json", *dir / "logs");
  std::printf("zorvik-app: %zu projects in %s; press Ctrl-C to quit\n", engine->project_ids().size(), dir->c_str());
  std::fflush(stdout);

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
