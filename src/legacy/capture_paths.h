// File references and requested sections of a historical runtime capture.
//
// A capture names the files holding its bytes in "file" members, usually
// relative to the folder of the capture document; `resolve_legacy_file_paths`
// makes each of them independent of the folder the program runs in. Paths
// follow the Windows rules, which also cover what the Linux build meets: a
// drive letter followed by a separator, a UNC or device prefix, or a leading
// separator makes a path absolute; "/" and "\" both separate; a join inserts
// "\" after a Windows-style folder and "/" after any other.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace kelbrin::legacy {

/// True when `path` is absolute by the rules above.
bool is_absolute_legacy_path(std::string_view path);

/// Every "file" member whose value is a text, at any depth, becomes
/// absolute: kept when already absolute, else joined to the folder of
/// `document_path` (a path of one component has an empty folder and leaves
/// the texts as they are).
void resolve_legacy_file_paths(json::Value& document, std::string_view document_path);

/// A walk over the document's "requestedSections" that yields, in order,
/// each requested entry naming no captured section (compared as JSON values
/// with the "name" of every element of "sections"; duplicates stay). The
/// document must outlive the walk.
class LegacySectionWalk {
 public:
  explicit LegacySectionWalk(const json::Value& document);
  /// The next unavailable entry (a copy), or none at the end.
  std::optional<json::Value> next_legacy_section_by_name();

 private:
  const json::Value* requested_ = nullptr;
  const json::Value* sections_ = nullptr;
  std::size_t next_ = 0;
};

/// The walk drained into a list.
std::vector<json::Value> collect_legacy_sections(const json::Value& document);

}  // namespace kelbrin::legacy
