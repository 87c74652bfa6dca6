// Projection of declared fields from the retained bytes of a memory
// snapshot, and the working state of one capture.
//
// Every byte of a projected field is either found in a retained read (a
// fragment) or explained by a gap whose reason comes from the snapshot's
// range and coverage. A field with any gap is unavailable and carries no
// value. The plan's field and byte budgets are charged here, and most of a
// capture's issues are recorded here.
//
// The document bounds of the catalog (navigation fields, fragments and gaps
// per field) are kept as projection goes: passing one fails the capture with
// STRUCTURED_BUDGET instead of producing a document its check would refuse.
// Tests may lower them; nothing raises them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "runtime/memory_records.h"
#include "runtime/structured/inline_layout.h"
#include "runtime/structured/snapshot_document.h"

namespace kelbrin::runtime::structured {

/// Issues one capture keeps; later findings are dropped.
inline constexpr std::size_t max_issues = 1024;
/// Navigation fields of one document (the catalog's bound).
inline constexpr std::size_t max_navigation_fields = 100000;
/// Coverage entries of a source (the catalog's bound).
inline constexpr std::size_t max_source_coverage = 1000000;
/// Fragments, and gaps, of one field (the catalog's bound for each list).
inline constexpr std::size_t max_field_pieces = 100000;
/// First pointer value that is not a canonical user-space address (2^47).
inline constexpr std::uint64_t noncanonical_pointer = 0x800000000000;

/// The document bounds a capture keeps.
struct CaptureBounds {
  std::size_t navigation = max_navigation_fields;
  std::size_t coverage = max_source_coverage;
  std::size_t fragments = max_field_pieces;
  std::size_t gaps = max_field_pieces;
};

struct RetainedRead {
  std::uint64_t address = 0;
  std::string bytes;
};

/// The working state of one capture.
struct ProjectionContext {
  std::vector<RetainedRead> reads;   // ascending, not overlapping
  std::vector<std::uint64_t> read_ends;  // end of each read, 2^64 - 1 on overflow
  std::uint64_t start = 0;           // an unreadable start counts as 0
  std::optional<std::uint64_t> end;  // none when unreadable
  std::vector<Coverage> coverage;
  std::vector<std::uint64_t> coverage_ends;
  StructuredLimits limits;
  CaptureBounds bounds;
  std::uint64_t projected_fields = 0;
  std::uint64_t projected_bytes = 0;
  bool truncated = false;
  std::vector<StructuredIssue> issues;
  std::vector<StructuredField> navigation;
  std::uint64_t captured_items = 0;
  std::uint64_t item_limit = 0;
};

/// Fills the lookup tables of `reads` and `coverage`; call once after both are set.
void index_context(ProjectionContext& context);

void record_issue(ProjectionContext& context, std::string_view code, std::string path,
                  std::string_view message);

/// One field; problems become gaps and issues. Fails only when the field
/// would pass a document bound.
Result<StructuredField> project_field(ProjectionContext& context, std::string path,
                                      std::string type, std::optional<std::uint64_t> address,
                                      std::uint64_t size);

/// The inline fields of one object or item: the presence field first, then
/// the identity field, then the others in layout order, until the field
/// budget runs out.
Result<std::vector<StructuredField>> project_fields(ProjectionContext& context,
                                                    const std::vector<InlineField>& fields,
                                                    std::optional<std::uint64_t> base,
                                                    const std::string* identity_path,
                                                    const std::string* presence_path);

/// Appends a navigation field, within the document bound.
Result<void> add_navigation(ProjectionContext& context, const StructuredField& field);

/// Where a declared address leads. A pointer is read from retained bytes
/// and recorded in the navigation. With `nulls_allowed` (the head of a
/// linked list) a null pointer resolves to 0, which ends the list whatever
/// the declared offset.
Result<std::optional<std::uint64_t>> resolve_structured_address(ProjectionContext& context,
                                                                const StructuredAddress& address,
                                                                const std::string& path,
                                                                bool nulls_allowed);

/// Little-endian value of up to 8 bytes.
std::uint64_t little_endian_value(std::string_view bytes);

}  // namespace kelbrin::runtime::structured
