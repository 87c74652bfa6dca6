// Starting a test client and reading its first line. A Wine-hosted client
// gets more than one attempt: a Wine program that starts while its prefix's
// server is shutting down dies before printing anything ("recvmsg:
// Connection reset by peer"). The session tests/support/wine-session starts
// keeps its server a minute after its last program; this covers a session
// that ended between that start and the client's.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <thread>

#include "platform/child_process.h"

namespace kelbrin::testing {

/// Attempts for a Wine-hosted client, and the pause between them: longer
/// than a shutting-down server takes to go.
inline constexpr int wine_client_start_attempts = 3;
inline constexpr std::chrono::seconds wine_client_restart_pause{3};

struct StartedClient {
  platform::ChildProcess child;
  std::string first_line;
};

/// The running client and its first line, or why there is none. Only a
/// client that ended without a line is started again; one that is silent
/// for `first_line_timeout_ms` fails at once.
inline std::expected<StartedClient, std::string> start_client(const platform::ChildOptions& options,
                                                              int first_line_timeout_ms, int attempts) {
  std::string why;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(wine_client_restart_pause);
    auto child = platform::ChildProcess::spawn(options);
    if (!child) return std::unexpected("the client cannot start: " + child.error().message);
    auto line = child->read_line(platform::ChildStream::stdout_stream, first_line_timeout_ms);
    if (!line) return std::unexpected("the client printed no first line: " + line.error().message);
    if (*line) return StartedClient{std::move(*child), std::move(**line)};
    why = "the client ended without a first line";
    (void)child->end_and_wait();
  }
  return std::unexpected(why + " (" + std::to_string(attempts) + " attempts)");
}

}  // namespace kelbrin::testing
