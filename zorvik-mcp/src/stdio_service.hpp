#pragma once
// Serves an McpServer as JSON-RPC 2.0 over a pair of descriptors, one message per line.
//
// The reader thread (the caller's) reads the input, carries out the initialization handshake
// (an initialize request, then the notifications/initialized notification), and answers
// every request itself except tools/call, which goes to a small pool of worker threads so
// that several calls run at once and a slow call delays no other answer. The work queue is
// bounded: when it is full the reader waits. Notifications get no answer; replies from the
// client are ignored. Lines are written whole under one lock.
//
// serve_stdio returns when the input ends or a stream fails, after every accepted call has
// been answered (each is bounded by the API client's time-out). It fails only when the
// handshake does not complete; the description says why.

#include <string>

#include "mcp_server.hpp"

namespace zorvik_mcp {

struct ServeResult {
  bool ok = true;
  std::string error;  // set when !ok
};

struct ServeOptions {
  int workers = 8;                            // tool calls that may run at the same time
  std::size_t queue_limit = 64;               // accepted calls waiting for a worker
  std::size_t max_line = 64 * 1024 * 1024;    // longer input lines are answered as parse errors
};

// Throws std::system_error only when the worker threads cannot be created (before reading).
ServeResult serve_stdio(const McpServer& server, int in_fd, int out_fd, const ServeOptions& options = {});

}  // namespace zorvik_mcp
