// The text rendering of a read-explanation document: a compact summary for
// people, with Chinese labels and full-width punctuation. A header of two
// lines (the field's value with its kind and status; the scope, the
// document's status and the reminder that business meaning is not proven),
// four lines per step and one line per missing proof. It shows only what
// the document holds, and only a document that passes validation.
#pragma once

#include <string>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::cli {

/// The text, every line ending in a line feed; the validation error of a
/// document that does not pass.
Result<std::string> render_explanation_text(const json::Value& explanation);

/// The text with each control character (C0, DEL and C1) written as
/// "\u00XX", so a document cannot break lines or drive the terminal.
std::string escape_control_characters(std::string_view text);

}  // namespace kelbrin::cli
