// zorvik-mcp: the MCP server that coding assistants start as a child process. It reads the
// local API's port and token once, then serves the protocol on standard input and output
// until the assistant closes the connection. Exit status: 0 after a normal end, 1 when the
// handshake failed, 101 when the program could not set itself up.

#include <signal.h>

#include <cstdio>
#include <memory>
#include <system_error>

#include "api_client.hpp"
#include "mcp_server.hpp"
#include "start_config.hpp"
#include "stdio_service.hpp"

int main() {
  using namespace zorvik_mcp;
  // A closed output pipe must be a failed write, not the end of the process.
  ::signal(SIGPIPE, SIG_IGN);

  const std::uint16_t port = parse_api_port(env_value("ZORVIK_API_PORT"));
  std::string token = find_api_token(env_value("ZORVIK_API_TOKEN"), token_folders());
  auto api = std::make_shared<ApiClient>(port, std::move(token));
  McpServer server(api);

  ServeResult result;
  try {
    result = serve_stdio(server, 0, 1);
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    return 101;
  }
  if (!result.ok) {
    std::fprintf(stderr, "Error: %s\n", result.error.c_str());
    return 1;
  }
  return 0;
}
