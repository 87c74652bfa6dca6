#include "platform/command_line_text.h"

#include <string_view>

namespace kelbrin::platform {
namespace {

// Characters a word may hold and still stand unquoted under `rules`.
bool plain(char c, QuotingRules rules) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (static_cast<unsigned char>(c) >= 0x80) return true;
  if (rules == QuotingRules::windows) return std::string_view("-_./:=@+,\\").find(c) != std::string_view::npos;
  return std::string_view("-_./:=@%+,").find(c) != std::string_view::npos;
}

void append_posix_quoted(std::string& text, const std::string& word) {
  text += '\'';
  for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  text += '\'';
}

// The C runtime's rule: backslashes are literal unless a quote follows
// them, so a run of them before a quote (or before the closing quote) is
// doubled, and a quote inside is escaped by one more.
void append_windows_quoted(std::string& text, const std::string& word) {
  text += '"';
  std::size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    text.append(backslashes, '\\');
    backslashes = 0;
    text += c;
  }
  text.append(backslashes * 2, '\\');
  text += '"';
}

}  // namespace

std::string command_line_text(std::span<const std::string> words, QuotingRules rules) {
  std::string text(command_program_name);
  for (const std::string& word : words) {
    text += ' ';
    bool quote = word.empty();
    for (char c : word) quote = quote || !plain(c, rules);
    if (!quote) {
      text += word;
    } else if (rules == QuotingRules::windows) {
      append_windows_quoted(text, word);
    } else {
      append_posix_quoted(text, word);
    }
  }
  return text;
}

std::string command_line_text(std::span<const std::string> words) {
  return command_line_text(words, native_quoting_rules());
}

json::Value command_words_to_json(std::span<const std::string> words) {
  json::Array out;
  for (const std::string& word : words) out.push_back(json::Value(word));
  return json::Value(std::move(out));
}

}  // namespace kelbrin::platform
