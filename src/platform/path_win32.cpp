#include "platform/path.h"

#include "platform/path_internal.h"

namespace kelbrin::platform {
namespace {

std::size_t root_length(std::string_view p) { return windows_root_length(p); }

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

PathRules native_path_rules() { return PathRules::windows; }

}  // namespace kelbrin::platform
