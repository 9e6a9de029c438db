#pragma once
// The end of a task of the local API that runs on a strand it was given (so it cannot go
// through zorvik::spawn_logged, which gives every task a strand of its own): an exception
// that ended it is printed as "task {name} failed: {what}", as for every task.
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace zorvik::api::transport {

inline void report_task_end(const char* name, std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "task %s failed: %s\n", name, ex.what());
  } catch (...) {
    std::fprintf(stderr, "task %s failed\n", name);
  }
}

}  // namespace zorvik::api::transport
