// A tiny test harness for the Windows build, which has no GoogleTest:
// named cases, CHECK macros that count and report, and a closing line
// "N passed, N failed".
#pragma once

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace kelbrin::check {

struct Case {
  const char* name;
  std::function<void()> body;
};

inline int& failures() {
  static int count = 0;
  return count;
}

inline void report_failure(const char* file, int line, const std::string& what) {
  ++failures();
  std::printf("  FAILED %s:%d: %s\n", file, line, what.c_str());
  std::fflush(stdout);
}

template <class A, class B>
std::string describe_pair(const char* a_text, const char* b_text, const A& a, const B& b) {
  std::ostringstream out;
  out << a_text << " == " << b_text << " (" << a << " vs " << b << ")";
  return out.str();
}

/// `text`, and where `value` is a failed result its error's code and
/// message (a failed start names why Windows refused it).
template <class T>
std::string with_error(const char* text, const T& value) {
  if constexpr (requires { value.error().code + value.error().message; }) {
    return std::string(text) + ": " + value.error().code + " " + value.error().message;
  } else {
    return text;
  }
}

/// Runs every case; returns the process exit status.
inline int run(const std::vector<Case>& cases) {
  int passed = 0, failed = 0;
  for (const auto& c : cases) {
    int before = failures();
    std::printf("[ RUN  ] %s\n", c.name);
    std::fflush(stdout);
    c.body();
    bool ok = failures() == before;
    std::printf("[ %s ] %s\n", ok ? " OK " : "FAIL", c.name);
    std::fflush(stdout);
    (ok ? passed : failed) += 1;
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace kelbrin::check

#define CHECK(cond)                                                                   \
  do {                                                                                \
    if (!(cond)) ::kelbrin::check::report_failure(__FILE__, __LINE__, #cond);         \
  } while (0)

#define CHECK_EQ(a, b)                                                                \
  do {                                                                                \
    const auto& check_a = (a);                                                        \
    const auto& check_b = (b);                                                        \
    if (!(check_a == check_b))                                                        \
      ::kelbrin::check::report_failure(                                               \
          __FILE__, __LINE__, ::kelbrin::check::describe_pair(#a, #b, check_a, check_b)); \
  } while (0)

/// Ends the current case when `cond` does not hold.
#define REQUIRE(cond)                                                                    \
  do {                                                                                   \
    const auto& require_value = (cond);                                                  \
    if (!require_value) {                                                                \
      ::kelbrin::check::report_failure(__FILE__, __LINE__,                               \
                                       ::kelbrin::check::with_error(#cond, require_value)); \
      return;                                                                            \
    }                                                                                    \
  } while (0)
