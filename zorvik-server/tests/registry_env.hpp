#pragma once
// Test surroundings of the registry lookups: the network environment of NetEnv (temporary
// home, a PATH of fake tools only, no proxy) plus the ZORVIK_ registry variables pointed at
// a RegistryStub, each registry under its own first path segment ("/npm", "/crates",
// "/brew", "/cask", "/gh"). Everything is put back when the fixture ends.
#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

#include "net_env.hpp"
#include "registry_stub.hpp"

namespace zorvik::testing {

class RegistryEnv : public NetEnv {
 public:
  static constexpr const char* kVars[] = {"ZORVIK_NPM_REGISTRY", "ZORVIK_CRATES_API", "ZORVIK_BREW_API",
                                          "ZORVIK_BREW_CASK_API", "ZORVIK_GITHUB_API", "ZORVIK_GITHUB_TOKEN"};

  RegistryEnv() {
    for (const char* name : kVars) {
      if (const char* v = std::getenv(name)) saved_[name] = v;
      ::unsetenv(name);
    }
  }
  ~RegistryEnv() {
    for (const char* name : kVars) {
      auto it = saved_.find(name);
      if (it == saved_.end()) ::unsetenv(name);
      else ::setenv(name, it->second.c_str(), 1);
    }
  }

  // Points every registry variable at `base` + its segment.
  void point_at(const std::string& base) {
    ::setenv("ZORVIK_NPM_REGISTRY", (base + "/npm").c_str(), 1);
    ::setenv("ZORVIK_CRATES_API", (base + "/crates").c_str(), 1);
    ::setenv("ZORVIK_BREW_API", (base + "/brew").c_str(), 1);
    ::setenv("ZORVIK_BREW_CASK_API", (base + "/cask").c_str(), 1);
    ::setenv("ZORVIK_GITHUB_API", (base + "/gh").c_str(), 1);
  }

  // A fake git on PATH: logs its arguments to git_log(), then prints `refs` (ls-remote
  // lines) and exits with `status`.
  void git(const std::string& refs, int status = 0) {
    write_script(bin() / "git", "printf '%s|' \"$@\" >> '" + git_log().string() + "'\nprintf '\\n' >> '" +
                                    git_log().string() + "'\nprintf '%s' '" + refs + "'\nexit " +
                                    std::to_string(status) + "\n");
  }
  std::filesystem::path git_log() const { return home().root() / "git.log"; }

 private:
  std::map<std::string, std::string> saved_;
};

}  // namespace zorvik::testing
