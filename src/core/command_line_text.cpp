/*
 * Renders argument words either as one shell line with quoting or as a JSON array that holds them
 * as they are.
 */
#include "core/command_line_text.h"

#include <string_view>

namespace kelbrin {
namespace {

// Characters a word may hold and still stand unquoted.
bool plain(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // Bytes from 0x80 up pass, so UTF-8 letters alone cause no quoting.
  return std::string_view("-_./:=@%+,").find(c) != std::string_view::npos || static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

std::string command_line_text(std::span<const std::string> words) {
  std::string text(program_name);
  for (const std::string& word : words) {
    text += ' ';
    // Left bare, an empty word would vanish when the shell splits the line.
    bool quote = word.empty();
    for (char c : word) quote = quote || !plain(c);
    if (!quote) {
      text += word;
      continue;
    }
    text += '\'';
    // A quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    text += '\'';
  }
  return text;
}

json::Value command_words_to_json(std::span<const std::string> words) {
  json::Array out;
  for (const std::string& word : words) out.push_back(json::Value(word));
  return json::Value(std::move(out));
}

}  // namespace kelbrin
