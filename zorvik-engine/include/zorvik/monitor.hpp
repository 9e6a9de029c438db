#pragma once
// The engine monitor: one task for the whole engine. It turns status changes and learned
// URLs into audit events, samples the process tree (CPU, memory) of every running service
// every 3 s and probes the URL of every running service every third tick. The samples and
// probe results live in bounded per-project histories that the live detail reads.

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "zorvik/process_table.hpp"

namespace zorvik {

class Engine;

inline constexpr size_t kMetricHistory = 100;
inline constexpr size_t kProcessRows = 32;
inline constexpr size_t kProbeHistory = 12;
inline constexpr size_t kLiveEvents = 50;

struct MetricPoint {
  uint64_t ts_ms = 0;
  float cpu_percent = 0;   // sum over the tree, percent of one core
  uint64_t mem_bytes = 0;  // sum of resident memory over the tree
};

struct ProcessInfo {
  uint32_t pid = 0;
  std::string name;
  float cpu_percent = 0;
  uint64_t mem_bytes = 0;
  uint32_t depth = 0;  // 0 for the group leader
};

struct ProbeResult {
  uint64_t ts_ms = 0;
  bool ok = false;                     // a response below 400
  std::optional<uint16_t> status;      // absent when no response came
  uint32_t latency_ms = 0;
  std::optional<std::string> error;    // the client's error, cut to 160 characters
};

// The live view of one project.
struct LiveDetail {
  std::vector<MetricPoint> metrics;     // oldest first
  std::vector<ProcessInfo> processes;   // in visiting order; empty unless running
  std::vector<ProbeResult> probes;      // oldest first
  std::vector<nlohmann::ordered_json> events;  // audit events, oldest first
};
nlohmann::ordered_json live_detail_to_json(const LiveDetail& d);

// Keys in field order; optional members of ProbeResult are written as null.
nlohmann::ordered_json metric_point_to_json(const MetricPoint& p);
nlohmann::ordered_json process_info_to_json(const ProcessInfo& p);
nlohmann::ordered_json probe_result_to_json(const ProbeResult& p);

// The histories the monitor keeps, each under its own mutex. Lock order of a sampling tick:
// sampler, then metrics, then processes.
struct MonitorHistories {
  std::mutex sampler_mutex;
  ProcessTable sampler;
  std::unordered_set<pid_t> sampled;  // every process of the trees of the last tick (under sampler_mutex)
  std::mutex metrics_mutex;
  std::map<std::string, std::deque<MetricPoint>> metrics;
  std::mutex processes_mutex;
  std::map<std::string, std::vector<ProcessInfo>> processes;
  std::mutex probes_mutex;
  std::map<std::string, std::deque<ProbeResult>> probes;

  // Drops every history of a removed project.
  void forget(const std::string& id);
};

// Walks the tree of `leader` breadth-first in `table`: up to kProcessRows rows, and the
// totals over every process of the tree. Nothing when the leader is not in the table.
struct TreeSample {
  std::vector<ProcessInfo> rows;
  MetricPoint totals;
  std::vector<pid_t> members;  // every process of the tree, the leader first
};
std::optional<TreeSample> sample_tree(const ProcessTable& table, pid_t leader, uint64_t now_ms);

// Runs until the engine's service or URL channel closes. HTTP probes run on `blocking`.
boost::asio::awaitable<void> run_monitor(std::shared_ptr<Engine> engine, boost::asio::thread_pool& blocking);

}  // namespace zorvik
