#include "bridge/file_url.h"

namespace kelbrin::bridge {
namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Characters of a URL path segment written as they are: the unreserved
// set, the sub-delimiters and ":" and "@"; everything else (space, "%",
// "?", "#", non-ASCII bytes, ...) is percent-encoded.
bool kept_in_path(unsigned char c) {
  if (is_letter(static_cast<char>(c)) || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@':
    case '/':
      return true;
    default:
      return false;
  }
}

// `windows`: a backslash separates components (else it is a plain byte).
void append_encoded(std::string& out, std::string_view path, bool windows = true) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (char ch : path) {
    unsigned char c = static_cast<unsigned char>(windows && ch == '\\' ? '/' : ch);
    if (kept_in_path(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xf];
    }
  }
}

bool is_drive_path(std::string_view p) {
  return p.size() >= 3 && is_letter(p[0]) && p[1] == ':' && (p[2] == '\\' || p[2] == '/');
}

}  // namespace

std::optional<std::string> file_url_of_path(std::string_view path) {
  std::string url = "file://";
  if (path.starts_with("\\\\?\\UNC\\")) {
    append_encoded(url, path.substr(8));
    return url;
  }
  if (path.starts_with("\\\\?\\")) path.remove_prefix(4);
  if (is_drive_path(path)) {
    url += '/';
    append_encoded(url, path);
    return url;
  }
  if (path.starts_with("\\\\")) {
    append_encoded(url, path.substr(2));
    return url;
  }
  if (path.starts_with('/')) {
    append_encoded(url, path, false);
    return url;
  }
  return std::nullopt;
}

}  // namespace kelbrin::bridge
