// Setting and removing this process's environment variables in tests, on
// Linux and in the Windows build of the tests.
#pragma once

#include <cstdlib>
#include <string>

namespace kelbrin::testing {

inline void set_environment(const std::string& name, const std::string& value) {
#ifdef _WIN32
  ::_putenv_s(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void unset_environment(const std::string& name) {
#ifdef _WIN32
  ::_putenv_s(name.c_str(), "");  // an empty value removes the variable there
#else
  ::unsetenv(name.c_str());
#endif
}

}  // namespace kelbrin::testing
