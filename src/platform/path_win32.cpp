#include "platform/path.h"

namespace kelbrin::platform {
namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the prefix and root: "C:\", "C:", "\", "\\server\share\",
// "\\?\C:\", "\\?\UNC\server\share\".
std::size_t root_length(std::string_view p) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  auto skip_component = [&](std::size_t i) {
    while (i < p.size() && !sep(p[i])) ++i;
    return i;
  };
  if (p.size() >= 4 && sep(p[0]) && sep(p[1]) && (p[2] == '?' || p[2] == '.') && sep(p[3])) {
    std::string_view rest = p.substr(4);
    if (rest.size() >= 4 && (rest.substr(0, 3) == "UNC" || rest.substr(0, 3) == "unc") && sep(rest[3])) {
      std::size_t i = skip_component(skip_component(8) + 1);
      return i < p.size() ? i + 1 : i;
    }
    std::size_t i = skip_component(4);
    return i < p.size() ? i + 1 : i;
  }
  if (p.size() >= 2 && sep(p[0]) && sep(p[1])) {
    std::size_t i = skip_component(skip_component(2) + 1);
    return i < p.size() ? i + 1 : std::min(i, p.size());
  }
  if (p.size() >= 2 && is_letter(p[0]) && p[1] == ':') return p.size() >= 3 && sep(p[2]) ? 3 : 2;
  if (!p.empty() && sep(p[0])) return 1;
  return 0;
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

// A component names a device when what stands before its first "." (and
// before trailing spaces) is a device name.
bool is_device_component(std::string_view component) {
  std::string_view stem = component.substr(0, component.find('.'));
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

}  // namespace

char path_separator() { return '\\'; }

bool is_path_separator(char c) { return c == '\\' || c == '/'; }

bool is_absolute_path(std::string_view path) {
  std::size_t root = root_length(path);
  if (root >= 2 && is_path_separator(path[0]) && is_path_separator(path[1])) return true;
  return root == 3 && path[1] == ':';
}

PathParts split_path(std::string_view path) {
  PathParts parts;
  std::size_t root = root_length(path);
  parts.root = std::string(path.substr(0, root));
  // One spelling per root: "C:/" and "C:\" name the same root.
  for (char& c : parts.root) {
    if (c == '/') c = '\\';
  }
  std::size_t i = root;
  while (i < path.size()) {
    std::size_t end = i;
    while (end < path.size() && !is_path_separator(path[end])) ++end;
    std::string_view part = path.substr(i, end - i);
    if (!part.empty() && part != ".") parts.components.emplace_back(part);
    i = end + 1;
  }
  return parts;
}

std::string join_path(std::string_view base, std::string_view relative) {
  if (is_absolute_path(relative) || base.empty()) return std::string(relative);
  if (root_length(relative) == 1) {
    // "\x" is rooted on the base's drive or share, not under the base.
    std::string_view prefix = base.substr(0, root_length(base));
    while (!prefix.empty() && is_path_separator(prefix.back())) prefix.remove_suffix(1);
    return std::string(prefix) + std::string(relative);
  }
  std::string out(base);
  if (!is_path_separator(out.back()) && !(out.size() == 2 && out[1] == ':')) out += '\\';
  out += relative;
  return out;
}

std::optional<std::string> parent_path(std::string_view path) {
  std::size_t root = root_length(path);
  while (path.size() > root && is_path_separator(path.back())) path.remove_suffix(1);
  if (path.size() <= root) return std::nullopt;
  std::size_t cut = path.size();
  while (cut > root && !is_path_separator(path[cut - 1])) --cut;
  if (cut == root) {
    if (root == 0) return std::nullopt;
    return std::string(path.substr(0, root));
  }
  std::string_view parent = path.substr(0, cut);
  while (parent.size() > root && is_path_separator(parent.back())) parent.remove_suffix(1);
  return std::string(parent);
}

std::string_view path_file_name(std::string_view path) {
  std::size_t root = root_length(path);
  std::size_t cut = path.size();
  while (cut > root && !is_path_separator(path[cut - 1])) --cut;
  return path.substr(cut);
}

std::string path_spelling(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  // "c:\x" and "\\?\c:\x": the drive letter before the colon.
  const std::size_t drive = out.starts_with("\\\\?\\") || out.starts_with("\\\\.\\") ? 4 : 0;
  if (out.size() >= drive + 2 && out[drive + 1] == ':' && out[drive] >= 'a' && out[drive] <= 'z')
    out[drive] = static_cast<char>(out[drive] - 'a' + 'A');
  return out;
}

std::optional<PathNameFault> path_name_fault(std::string_view path) {
  if (path.size() >= 4 && is_path_separator(path[0]) && is_path_separator(path[1]) &&
      (path[2] == '?' || path[2] == '.') && is_path_separator(path[3]))
    return std::nullopt;
  if (const std::size_t quote = path.find('"'); quote != std::string_view::npos)
    return PathNameFault{NameFault::quote, std::string(path.substr(quote))};
  const std::vector<std::string> components = split_path(path).components;
  for (const std::string& component : components) {
    if (is_device_component(component)) return PathNameFault{NameFault::reserved_device, component};
  }
  for (const std::string& component : components) {
    if (component != ".." && (component.back() == '.' || component.back() == ' '))
      return PathNameFault{NameFault::trailing_dot_or_space, component};
  }
  return std::nullopt;
}

}  // namespace kelbrin::platform
