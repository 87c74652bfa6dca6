#include <vector>

#include "platform/path.h"
#include "platform/path_internal.h"

namespace kelbrin::platform {
namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_windows_separator(char c) { return c == '\\' || c == '/'; }

// "\\?\" or "\\.\" (either separator): what follows names a file or device verbatim.
bool has_verbatim_prefix(std::string_view p) {
  return p.size() >= 4 && is_windows_separator(p[0]) && is_windows_separator(p[1]) && (p[2] == '?' || p[2] == '.') &&
         is_windows_separator(p[3]);
}

// Device names the file API opens wherever they stand in a path.
constexpr std::string_view device_names[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
// Numbered devices: these stems, then one digit 1-9 or superscript 1-3.
constexpr std::string_view numbered_device_stems[] = {"COM", "LPT"};
constexpr std::string_view device_number_suffixes[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9",
                                                       "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

// A component names a device when what stands before its first "." or ":"
// (and before trailing spaces) is a device name: "NUL", "nul.txt", "COM1:".
bool is_device_component(std::string_view component) {
  std::string_view stem = component.substr(0, component.find_first_of(".:"));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (std::string_view name : device_names)
    if (equal_ignoring_ascii_case(stem, name)) return true;
  for (std::string_view prefix : numbered_device_stems) {
    if (stem.size() <= prefix.size() || !equal_ignoring_ascii_case(stem.substr(0, prefix.size()), prefix)) continue;
    for (std::string_view number : device_number_suffixes)
      if (stem.substr(prefix.size()) == number) return true;
  }
  return false;
}

std::vector<std::string_view> windows_components(std::string_view path, std::size_t from) {
  std::vector<std::string_view> parts;
  std::size_t i = from;
  while (i < path.size()) {
    std::size_t end = i;
    while (end < path.size() && !is_windows_separator(path[end])) ++end;
    std::string_view part = path.substr(i, end - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = end + 1;
  }
  return parts;
}

PathNameFault fault_at(NameFault fault, std::string_view component) {
  return PathNameFault{fault, std::string(component)};
}

// "\\.\X" and "\\?\X": a drive ("C:") or, after "\\?\", a share ("UNC")
// names files; anything else names a device or an object of the system.
std::optional<PathNameFault> verbatim_prefix_fault(std::string_view path) {
  std::size_t end = 4;
  while (end < path.size() && !is_windows_separator(path[end])) ++end;
  const std::string_view first = path.substr(4, end - 4);
  const bool names_files = (first.size() == 2 && is_letter(first[0]) && first[1] == ':') ||
                           (path[2] == '?' && equal_ignoring_ascii_case(first, "UNC"));
  if (!names_files) {
    if (is_device_component(first)) return fault_at(NameFault::reserved_device, first);
    return fault_at(NameFault::device_namespace, path.substr(0, end));
  }
  // Names are taken as written here, but a colon still opens a stream.
  for (std::string_view component : windows_components(path, windows_root_length(path)))
    if (component.find(':') != std::string_view::npos) return fault_at(NameFault::stream, component);
  return std::nullopt;
}

std::optional<PathNameFault> windows_name_fault(std::string_view path) {
  if (has_verbatim_prefix(path)) return verbatim_prefix_fault(path);
  if (const std::size_t quote = path.find('"'); quote != std::string_view::npos)
    return fault_at(NameFault::quote, path.substr(quote));
  if (!path.empty() && path.front() == ' ') {
    const std::vector<std::string_view> first = windows_components(path, 0);
    return fault_at(NameFault::leading_space, first.empty() ? path : first.front());
  }
  const std::vector<std::string_view> components = windows_components(path, windows_root_length(path));
  for (std::string_view component : components) {
    if (is_device_component(component)) return fault_at(NameFault::reserved_device, component);
  }
  for (std::string_view component : components) {
    if (component.find(':') != std::string_view::npos) return fault_at(NameFault::stream, component);
  }
  for (std::string_view component : components) {
    if (component != ".." && (component.back() == '.' || component.back() == ' '))
      return fault_at(NameFault::trailing_dot_or_space, component);
  }
  return std::nullopt;
}

}  // namespace

std::size_t windows_root_length(std::string_view p) {
  auto skip_component = [&](std::size_t i) {
    while (i < p.size() && !is_windows_separator(p[i])) ++i;
    return i;
  };
  if (has_verbatim_prefix(p)) {
    std::string_view rest = p.substr(4);
    if (rest.size() >= 4 && equal_ignoring_ascii_case(rest.substr(0, 3), "UNC") && is_windows_separator(rest[3])) {
      std::size_t i = skip_component(skip_component(8) + 1);
      return i < p.size() ? i + 1 : i;
    }
    std::size_t i = skip_component(4);
    return i < p.size() ? i + 1 : i;
  }
  if (p.size() >= 2 && is_windows_separator(p[0]) && is_windows_separator(p[1])) {
    std::size_t i = skip_component(skip_component(2) + 1);
    return i < p.size() ? i + 1 : std::min(i, p.size());
  }
  if (p.size() >= 2 && is_letter(p[0]) && p[1] == ':') return p.size() >= 3 && is_windows_separator(p[2]) ? 3 : 2;
  if (!p.empty() && is_windows_separator(p[0])) return 1;
  return 0;
}

std::optional<PathNameFault> path_name_fault(std::string_view path, PathRules rules) {
  if (rules == PathRules::windows) return windows_name_fault(path);
  return std::nullopt;
}

std::optional<PathNameFault> path_name_fault(std::string_view path) {
  return path_name_fault(path, native_path_rules());
}

}  // namespace kelbrin::platform
