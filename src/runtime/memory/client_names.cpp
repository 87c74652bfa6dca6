/*
 * Decides by a linear search of a fixed table whether a name matches, without regard to ASCII
 * case.
 */
#include "runtime/memory/client_names.h"

#include "core/text.h"

namespace kelbrin::runtime {

namespace {

// Entries must be lower case, since only the name passed in is folded.
constexpr std::string_view client_executable_names[] = {
    "wow.exe",           "wowb.exe",           "wowt.exe",
    "wowclassic.exe",    "wowclassicb.exe",    "wowclassict.exe",
    "wowclassicera.exe", "wowclassictest.exe", "wowclassicera_b.exe",
    "wowclassicera_test.exe",
};

}  // namespace

bool is_client_executable_name(std::string_view name) {
  for (std::string_view client : client_executable_names)
    if (client.size() == name.size() && ascii_lower(name) == client) return true;
  return false;
}

}  // namespace kelbrin::runtime
