// A next step that an answer names as a command line: the words after the
// program name, and the same as one text a person can paste into a shell.
#pragma once

#include <span>
#include <string>

#include "json/value.h"

namespace kelbrin {

/// The program's name at the head of a command line text.
inline constexpr std::string_view program_name = "kelbrin";

/// "kelbrin" followed by each word; a word that is empty or holds a
/// character a POSIX shell treats specially is single-quoted (a quote
/// inside becomes '\''), so the text splits back into the same words.
std::string command_line_text(std::span<const std::string> words);

/// The words as a JSON array of texts (an answer's `argv`).
json::Value command_words_to_json(std::span<const std::string> words);

}  // namespace kelbrin
