#pragma once
// The version probes of one scan. Some are asked for before the scan knows its whole list
// (the tools no package manager's answer can change are probed while npm and cargo still
// answer), the rest once it does. Together they run at most `in_flight` at a time, begin in
// the order they were asked for, and each path is probed once. A probe that has not begun
// when the scan no longer wants it, or when the VersionProbes goes away, is skipped.
//
// The probes run as tasks on the executor given and keep their shared state alive, so a
// scan that ends early never leaves a dangling probe. Methods may be called from any thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace zorvik {

class VersionProbes {
 public:
  VersionProbes(boost::asio::any_io_executor ex, std::string login_path, size_t in_flight);
  VersionProbes(const VersionProbes&) = delete;
  VersionProbes& operator=(const VersionProbes&) = delete;
  // Skips every probe not yet begun.
  ~VersionProbes();

  // Queues a probe of `path` (probe_version with the 2-second limit) unless one is queued,
  // running or done.
  void start(const std::string& path);

  // Skips the probes not yet begun of every path outside `wanted`.
  void keep_only(const std::set<std::string>& wanted);

  // The version of `path`, queueing its probe if nobody asked for it yet (or its probe was
  // skipped). One waiter per path at a time. Nothing when the probe found none or the wait
  // was cancelled.
  boost::asio::awaitable<std::optional<std::string>> version(std::string path);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace zorvik
