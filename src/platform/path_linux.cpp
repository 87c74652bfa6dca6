#include "platform/path.h"

namespace kelbrin::platform {

char path_separator() { return '/'; }

bool is_path_separator(char c) { return c == '/'; }

bool is_absolute_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

PathParts split_path(std::string_view path) {
  PathParts parts;
  if (is_absolute_path(path)) parts.root.push_back('/');
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (!part.empty() && part != ".") parts.components.emplace_back(part);
    i = end + 1;
  }
  return parts;
}

std::string join_path(std::string_view base, std::string_view relative) {
  if (is_absolute_path(relative) || base.empty()) return std::string(relative);
  std::string out(base);
  if (out.back() != '/') out += '/';
  out += relative;
  return out;
}

std::optional<std::string> parent_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t cut = path.rfind('/');
  if (cut == std::string_view::npos || path == "/") return std::nullopt;
  if (cut == 0) return std::string("/");
  std::string_view parent = path.substr(0, cut);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  return std::string(parent);
}

std::string_view path_file_name(std::string_view path) {
  std::size_t cut = path.rfind('/');
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string path_spelling(std::string_view path) { return std::string(path); }

PathRules native_path_rules() { return PathRules::posix; }

}  // namespace kelbrin::platform
