#include "legacy/capture_paths.h"

#include <string>

#include "legacy/legacy_provenance.h"

namespace kelbrin::legacy {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool has_drive_prefix(std::string_view path) {
  return path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':';
}

// The document path without its last component; "." when it has no parent
// (a root or an empty path); empty for a single component.
std::string base_folder(std::string_view path) {
  if (path.empty()) return ".";
  std::size_t last = path.find_last_of("/\\");
  if (last == std::string_view::npos) {
    // "C:capture.json" still names its drive.
    return has_drive_prefix(path) ? std::string(path.substr(0, 2)) : std::string();
  }
  std::string_view folder = path.substr(0, last);
  // The root itself ("/", "C:\", "\\server") keeps its separator.
  bool is_root = folder.empty() || (folder.size() == 2 && has_drive_prefix(folder));
  if (is_root) return last + 1 == path.size() ? "." : std::string(path.substr(0, last + 1));
  return std::string(folder);
}

bool windows_style(std::string_view folder) {
  if (has_drive_prefix(folder)) return true;
  return folder.find('\\') != std::string_view::npos && folder.find('/') == std::string_view::npos;
}

std::string join(const std::string& base, const std::string& file) {
  if (base.empty()) return file;
  if (is_separator(base.back()) || (base.size() == 2 && has_drive_prefix(base))) return base + file;
  return base + (windows_style(base) ? "\\" : "/") + file;
}

void resolve(json::Value& value, const std::string& base) {
  if (value.is_array()) {
    for (json::Value& element : value.as_array()) resolve(element, base);
    return;
  }
  if (!value.is_object()) return;
  if (json::Value* file = value.find("file"); file != nullptr && file->is_string()) {
    if (!is_absolute_legacy_path(file->as_string())) *file = join(base, file->as_string());
  }
  for (json::Member& m : value.as_object()) resolve(m.value, base);
}

}  // namespace

bool is_absolute_legacy_path(std::string_view path) {
  if (path.empty()) return false;
  if (is_separator(path[0])) return true;  // UNC, device prefix, or rooted
  return path.size() >= 3 && has_drive_prefix(path) && is_separator(path[2]);
}

void resolve_legacy_file_paths(json::Value& document, std::string_view document_path) {
  resolve(document, base_folder(document_path));
}

LegacySectionWalk::LegacySectionWalk(const json::Value& document)
    : requested_(member(document, "requestedSections")), sections_(member(document, "sections")) {
  if (requested_ != nullptr && !requested_->is_array()) requested_ = nullptr;
}

std::optional<json::Value> LegacySectionWalk::next_legacy_section_by_name() {
  static const json::Value null_name;
  if (requested_ == nullptr) return std::nullopt;
  const json::Array& candidates = requested_->as_array();
  while (next_ < candidates.size()) {
    const json::Value& candidate = candidates[next_++];
    bool captured = false;
    if (sections_ != nullptr && sections_->is_array()) {
      for (const json::Value& section : sections_->as_array()) {
        const json::Value* name = member(section, "name");
        if ((name != nullptr ? *name : null_name) == candidate) {
          captured = true;
          break;
        }
      }
    }
    if (!captured) return candidate;
  }
  return std::nullopt;
}

std::vector<json::Value> collect_legacy_sections(const json::Value& document) {
  std::vector<json::Value> out;
  LegacySectionWalk walk(document);
  while (std::optional<json::Value> entry = walk.next_legacy_section_by_name()) {
    out.push_back(std::move(*entry));
  }
  return out;
}

}  // namespace kelbrin::legacy
