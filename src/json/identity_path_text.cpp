/*
 * Compares two paths purely as text, without asking the file system, under the same rules on each
 * platform. split_path breaks each text into prefix, root flag and names, and same_path_text
 * compares these parts.
 */
#include "json/identity_path_text.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kelbrin {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_drive(std::string_view s) {
  return s.size() == 2 && s[1] == ':' &&
         ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A path as its prefix components, whether it has a root, and its names.
struct PathParts {
  std::vector<std::string> prefix;  // "C:"; or "\\", server, share; or "\\", "?"/".", next name
  bool root = false;
  // Views into the text given to split_path, which must outlive them; the prefix holds copies
  // because its drive letter may be changed.
  std::vector<std::string_view> names;
};

PathParts split_path(std::string_view p) {
  PathParts parts;
  std::size_t i = 0;
  auto next_name = [&]() -> std::string_view {
    const std::size_t start = i;
    while (i < p.size() && !is_separator(p[i])) ++i;
    return p.substr(start, i - start);
  };
  auto skip_separators = [&]() {
    bool any = false;
    while (i < p.size() && is_separator(p[i])) {
      ++i;
      any = true;
    }
    return any;
  };
  if (p.size() >= 2 && is_drive(p.substr(0, 2))) {
    parts.prefix.push_back(std::string(1, upper(p[0])) + ":");
    // The root is left unset here, so "C:a" and "C:\a" stay different; a separator after the colon
    // sets it further down.
    i = 2;
  } else if (p.size() > 2 && is_separator(p[0]) && is_separator(p[1]) && !is_separator(p[2])) {
    // UNC (\\server\share), verbatim (\\?\...) and device (\\.\...) prefixes.
    parts.prefix.push_back("\\\\");
    i = 2;
    // Takes up to two names: "//srv/share/a" has "srv" and "share" in the prefix and "a" as a
    // name, while "\\?\c:\a" has "?" and "C:".
    for (int k = 0; k < 2 && i < p.size(); ++k) {
      std::string name(next_name());
      if (is_drive(name)) name[0] = upper(name[0]);
      parts.prefix.push_back(std::move(name));
      skip_separators();
    }
    parts.root = true;
  }
  if (skip_separators()) parts.root = true;
  bool first = true;
  while (i < p.size()) {
    std::string_view name = next_name();
    skip_separators();
    // "." stays only at the very start of a relative path.
    if (name == "." && !(first && parts.prefix.empty() && !parts.root)) continue;
    parts.names.push_back(name);
    first = false;
  }
  return parts;
}

}  // namespace

bool same_path_text(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const PathParts pa = split_path(a);
  const PathParts pb = split_path(b);
  if (pa.prefix != pb.prefix || pa.root != pb.root || pa.names.size() != pb.names.size()) {
    return false;
  }
  // The sizes were compared above, which this form of std::equal needs, as it does not check the
  // second range's end. Starting from the last name finds a difference early when paths share
  // their directories.
  return std::equal(pa.names.rbegin(), pa.names.rend(), pb.names.rbegin());
}

}  // namespace kelbrin
