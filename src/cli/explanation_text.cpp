#include "cli/explanation_text.h"

#include "json/reader.h"
#include "json/writer.h"
#include "runtime/explanation/explanation_validation.h"
#include "runtime/read_explanation_document.h"

namespace kelbrin::cli {

namespace {

// Full-width punctuation of the rendering.
constexpr std::string_view colon = "\xEF\xBC\x9A";        // U+FF1A
constexpr std::string_view open_paren = "\xEF\xBC\x88";   // U+FF08
constexpr std::string_view comma = "\xEF\xBC\x8C";        // U+FF0C
constexpr std::string_view close_paren = "\xEF\xBC\x89";  // U+FF09
constexpr std::string_view semicolon = "\xEF\xBC\x9B";    // U+FF1B
// Labels: scope, explanation, business semantics not proven, missing item.
constexpr std::string_view scope_label = "\xE8\x8C\x83\xE5\x9B\xB4";
constexpr std::string_view explanation_label = "\xE8\xA7\xA3\xE9\x87\x8A";
constexpr std::string_view unproven_label =
    "\xE4\xB8\x9A\xE5\x8A\xA1\xE8\xAF\xAD\xE4\xB9\x89\xE6\x9C\xAA\xE8\xAF\x81\xE6\x98\x8E";
constexpr std::string_view missing_label = "\xE7\xBC\xBA\xE9\xA1\xB9";

void append_hex_escape(std::string& out, unsigned value) {
  constexpr char digits[] = "0123456789abcdef";
  out += "\\u00";
  out += digits[(value >> 4) & 0xf];
  out += digits[value & 0xf];
}

/// A member expected as text; the empty text otherwise.
std::string text_member(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  return member != nullptr && member->is_string() ? escape_control_characters(member->as_string())
                                                  : std::string();
}

std::string compact(const json::Value& value) {
  return escape_control_characters(json::to_compact_string(value));
}

std::string compact_texts(const std::vector<std::string>& texts) {
  json::Array array;
  for (const std::string& text : texts) array.emplace_back(text);
  return compact(json::Value(std::move(array)));
}

}  // namespace

std::string escape_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) {
      append_hex_escape(out, byte);
    } else if (byte == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      append_hex_escape(out, static_cast<unsigned char>(text[++i]));
    } else {
      out += text[i];
    }
  }
  return out;
}

Result<std::string> render_explanation_text(const json::Value& explanation) {
  KELBRIN_CHECK(runtime::explanation::validate_read_explanation(explanation));
  json::ReadResult<runtime::ReadExplanation> read = runtime::read_explanation_from_json(explanation);
  if (!read) return fail(json::error_from_json(read.error()));
  const runtime::ReadExplanation& doc = *read;

  static const json::Value null;
  const json::Value* value = doc.result.find("value");
  std::string text;
  text += text_member(doc.subject, "field");
  text += colon;
  text += compact(value != nullptr ? *value : null);
  text += open_paren;
  text += text_member(doc.result, "kind");
  text += comma;
  text += text_member(doc.result, "status");
  text += close_paren;
  text += '\n';
  text += scope_label;
  text += colon;
  text += "recorded-execution";
  text += semicolon;
  text += explanation_label;
  text += '=';
  text += escape_control_characters(doc.status);
  text += semicolon;
  text += unproven_label;
  text += '\n';

  for (const runtime::ExplanationStep& step : doc.steps) {
    text += escape_control_characters(step.id) + ' ' + escape_control_characters(step.kind) + " [" +
            escape_control_characters(step.status) + "]\n";
    text += "  input=" + compact(step.input) + '\n';
    text += "  output=" + compact(step.output) + '\n';
    json::Array checks(step.checks.begin(), step.checks.end());
    text += "  dependsOn=" + compact_texts(step.dependsOn) +
            " evidenceRefs=" + compact_texts(step.evidenceRefs) +
            " checks=" + compact(json::Value(std::move(checks))) + '\n';
  }
  for (const runtime::ExplanationMissing& entry : doc.missing) {
    text += missing_label;
    text += ' ';
    text += escape_control_characters(entry.code);
    text += colon;
    text += escape_control_characters(entry.reason);
    text += semicolon;
    text += escape_control_characters(entry.nextAction);
    text += '\n';
  }
  return text;
}

}  // namespace kelbrin::cli
