// Checks of the evidence a structured document carries: does its source
// describe one sound retained range; do a field's bytes, fragments, gaps and
// value agree with each other and with the source coverage; do a record's
// fields fit its inline layout at its base; does a record's identity key
// follow from its fields; and where a declared address leads through the
// recorded navigation fields. They read only the document and the plan.
//
// Lookups are indexed once per document: coverage by entry end (binary
// search; the source check has made the entries tile the range in order),
// layouts by field path and navigation by path, so no check scans a list
// per fragment or per lookup.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "runtime/structured/inline_layout.h"
#include "runtime/structured/snapshot_document.h"

namespace kelbrin::runtime::structured {

/// The source coverage with its entry ends, for binary search.
struct CoverageIndex {
  explicit CoverageIndex(const std::vector<Coverage>& entries);
  const std::vector<Coverage>& entries;
  std::vector<std::uint64_t> ends;
};

/// The first inline field of each path of one layout.
struct LayoutIndex {
  explicit LayoutIndex(const std::vector<InlineField>& fields);
  const InlineField* find(std::string_view path) const;
  std::unordered_map<std::string_view, const InlineField*> by_path;
};

/// The first navigation field of each path, and whether the path repeats.
struct NavigationIndex {
  explicit NavigationIndex(const std::vector<StructuredField>& navigation);
  struct Entry {
    const StructuredField* field = nullptr;
    bool repeated = false;
  };
  std::unordered_map<std::string_view, Entry> by_path;
};

Result<void> check_structured_source(const StructuredSource& source);
Result<void> check_field_evidence(const StructuredField& field, const CoverageIndex& coverage);
/// `base` is the record's address text, absent when it has none.
Result<void> check_structured_fields(const std::vector<StructuredField>& fields,
                                     const LayoutIndex& layout,
                                     const std::optional<std::string>& base,
                                     const CoverageIndex& coverage);
/// One field of a record on its own (no repeat check across a list).
Result<void> check_structured_field(const StructuredField& field, const LayoutIndex& layout,
                                    const std::optional<std::string>& base,
                                    const CoverageIndex& coverage);
Result<void> check_record_identity(const StructuredKey& key,
                                   const std::vector<StructuredField>& fields,
                                   const std::optional<StructuredIdentity>& identity);
Result<const StructuredField*> find_navigation_field(const NavigationIndex& navigation,
                                                     const std::string& path,
                                                     std::optional<std::uint64_t> expected);
/// Where a declared address leads by the recorded navigation. With
/// `allow_null` a null pointer leads to 0, as capture resolves a list head.
Result<std::optional<std::uint64_t>> resolve_declared_address(const StructuredAddress& address,
                                                              const NavigationIndex& navigation,
                                                              const std::string& path,
                                                              bool allow_null);

/// An address or count text (or value) as a number; INTEGER_INVALID otherwise.
Result<std::uint64_t> converted(const std::string& text);

}  // namespace kelbrin::runtime::structured
