// A next step that an answer names as a command line: the words after the
// program name, and the same as one text a person can paste into the shell
// of the system we run on.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "json/value.h"

namespace kelbrin::platform {

/// The program's name at the head of a command line text.
inline constexpr std::string_view command_program_name = "kelbrin";

enum class QuotingRules : std::uint8_t {
  /// A POSIX shell: a word is single-quoted (a quote inside becomes '\'').
  posix_shell,
  /// The Windows command line (cmd.exe and PowerShell both pass it on as
  /// the program's C runtime splits it): a word is double-quoted, a quote
  /// inside and the backslashes before a quote or the closing quote
  /// escaped with backslashes.
  windows,
};

/// The rules of this system's shells: windows on Windows, posix_shell on Linux.
QuotingRules native_quoting_rules();

/// "kelbrin" followed by each word; a word that is empty or holds a
/// character the shell treats specially is quoted by `rules`, so the text
/// splits back into the same words.
std::string command_line_text(std::span<const std::string> words, QuotingRules rules);
/// The same by this system's rules.
std::string command_line_text(std::span<const std::string> words);

/// The words as a JSON array of texts (an answer's `argv`).
json::Value command_words_to_json(std::span<const std::string> words);

}  // namespace kelbrin::platform
