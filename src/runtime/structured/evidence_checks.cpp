/*
 * Recomputes what a structured document claims from the bytes, addresses and coverage recorded
 * beside the claim, and returns the first disagreement as an error. The source has to pass
 * check_structured_source before its coverage is indexed and searched, because the binary search
 * relies on entries that tile the range in order. Record fields then go through check_field_at,
 * which tests a field's own evidence before its place in the layout. Declared addresses are
 * followed through the navigation index instead. The three indexes own no document data, so the
 * lists they were built from must outlive them unchanged.
 */
#include "runtime/structured/evidence_checks.h"

#include <algorithm>
#include <unordered_set>

#include "core/hex.h"
#include "core/unsigned_integer.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/structured/capture.h"
#include "runtime/structured/structured_errors.h"

namespace kelbrin::runtime::structured {
namespace {

// Half-open, like the coverage entries: end is the first address past the bytes.
struct Interval {
  std::uint64_t start;
  std::uint64_t end;
};

// Every byte of [start, end) lies in complete coverage entries.
bool covered_completely(std::uint64_t start, std::uint64_t end, const CoverageIndex& coverage) {
  // The search finds the first entry whose end lies past the cursor. With ends 16 and 32 and a
  // start of 16 it picks the second entry, since the first stops just before byte 16. An empty
  // range is covered without reading any entry.
  std::uint64_t cursor = start;
  auto it = std::upper_bound(coverage.ends.begin(), coverage.ends.end(), cursor);
  for (; cursor < end; ++it) {
    if (it == coverage.ends.end()) return false;
    const Coverage& entry = coverage.entries[static_cast<std::size_t>(it - coverage.ends.begin())];
    if (entry.start > cursor || !entry.complete) return false;
    // Clamping to end stops the loop inside the last entry needed; otherwise the next entry must
    // take over exactly where this one ended.
    cursor = std::min(entry.end, end);
  }
  return true;
}

// Keeps the decoder's message but reports it under the bytes code, so malformed hex fails like
// other byte disagreements.
Result<std::string> decode_hex(const std::string& text) {
  Result<std::string> bytes = hex_decode(text);
  if (!bytes) return fail(code::bytes, bytes.error().message);
  return bytes;
}

}  // namespace

// Binds to the caller's vector without copying it; position i in ends belongs to entry i, which
// lets covered_completely turn an iterator into an entry.
CoverageIndex::CoverageIndex(const std::vector<Coverage>& list) : entries(list) {
  ends.reserve(list.size());
  for (const Coverage& c : list) ends.push_back(c.end);
}

LayoutIndex::LayoutIndex(const std::vector<InlineField>& fields) {
  // The keys are views of the path strings inside fields, and emplace leaves an existing entry
  // alone, so the first field of a repeated path wins.
  by_path.reserve(fields.size());
  for (const InlineField& f : fields) by_path.emplace(f.path, &f);
}

const InlineField* LayoutIndex::find(std::string_view path) const {
  auto it = by_path.find(path);
  return it == by_path.end() ? nullptr : it->second;
}

NavigationIndex::NavigationIndex(const std::vector<StructuredField>& navigation) {
  by_path.reserve(navigation.size());
  for (const StructuredField& f : navigation) {
    // A repeat is only marked here. The error is raised by find_navigation_field, and so only for
    // a path that is looked up.
    auto [it, inserted] = by_path.try_emplace(f.path, Entry{&f, false});
    if (!inserted) it->second.repeated = true;
  }
}

// Wraps the text as a JSON value so that address texts follow the same number rules as values read
// from the document.
Result<std::uint64_t> converted(const std::string& text) { return parse_unsigned(json::Value(text)); }

Result<void> check_structured_source(const StructuredSource& source) {
  KELBRIN_TRY(std::uint64_t start, converted(source.start));
  KELBRIN_TRY(std::uint64_t end, converted(source.end));
  if (start >= end || source.atomic) return refuse(code::source_scope, message::source_scope);
  if (source.coverage.empty()) return refuse(code::source_coverage, message::coverage_incomplete);
  // The cursor is where the next entry must start, which rules out holes, overlaps, empty entries
  // and wrong order in one pass. Entries marked incomplete are accepted, since they still account
  // for their part of the range.
  std::uint64_t cursor = start;
  for (const Coverage& entry : source.coverage) {
    if (entry.start != cursor || entry.end <= cursor || entry.end > end) {
      return refuse(code::source_coverage, message::coverage_order);
    }
    cursor = entry.end;
  }
  if (cursor != end) return refuse(code::source_coverage, message::coverage_incomplete);
  return {};
}

Result<void> check_field_evidence(const StructuredField& field, const CoverageIndex& coverage) {
  // Types without a fixed width skip this test, and their size is judged by the layout instead.
  if (std::optional<std::uint64_t> width = scalar_type_width(field.type)) {
    if (*width != field.size) return refuse(code::bytes, message::field_width);
  }
  std::uint64_t field_start = 0;
  std::uint64_t field_end = 0;
  bool interval_known = false;
  if (field.address) {
    KELBRIN_TRY(field_start, converted(*field.address));
    // If address plus size overflows, the end stays unknown: fragments are then refused, and the
    // tiling test below is skipped.
    interval_known = !__builtin_add_overflow(field_start, field.size, &field_end);
  }
  std::string fragment_bytes;
  std::vector<Interval> intervals;
  intervals.reserve(field.fragments.size() + field.gaps.size());
  for (const StructuredFragment& fragment : field.fragments) {
    KELBRIN_TRY(std::uint64_t frag_start, converted(fragment.address));
    KELBRIN_TRY(std::string bytes, decode_hex(fragment.dataHex));
    std::uint64_t frag_end = 0;
    if (__builtin_add_overflow(frag_start, bytes.size(), &frag_end)) {
      return refuse(code::bytes, message::fragment_overflow);
    }
    // The unknown interval is tested first because field_end means nothing without it. Fragment
    // bytes must also lie wholly in complete coverage.
    if (!interval_known || bytes.empty() || frag_start < field_start || frag_end > field_end ||
        !covered_completely(frag_start, frag_end, coverage)) {
      return refuse(code::bytes, message::fragment_outside);
    }
    fragment_bytes += bytes;
    intervals.push_back({frag_start, frag_end});
  }
  for (const StructuredGap& gap : field.gaps) {
    // A gap without endpoints stands for a field with no address at all, so it needs that exact
    // reason and adds no interval to the tiling.
    if (!gap.start) {
      if (gap.end || field.address || gap.reason != "address-unavailable") {
        return refuse(code::gap, message::gap_endpoints);
      }
      continue;
    }
    if (!gap.end) return refuse(code::gap, message::gap_endpoints);
    KELBRIN_TRY(std::uint64_t gap_start, converted(*gap.start));
    KELBRIN_TRY(std::uint64_t gap_end, converted(*gap.end));
    // The upper bound is compared only when the field's end is known. A gap of zero length passes
    // here but fails the tiling test.
    if (gap_end < gap_start || (field.address && gap_start < field_start) ||
        (interval_known && gap_end > field_end)) {
      return refuse(code::gap, message::gap_outside);
    }
    if (gap.coverageIndex) {
      if (*gap.coverageIndex >= coverage.entries.size()) return refuse(code::gap, message::gap_index);
      const Coverage& entry = coverage.entries[static_cast<std::size_t>(*gap.coverageIndex)];
      // A gap that names a coverage entry must lie inside it, and the entry must be incomplete, as
      // a complete one would have supplied the bytes.
      if (entry.complete || entry.start > gap_start || gap_end > entry.end) {
        return refuse(code::gap, message::gap_coverage);
      }
    }
    intervals.push_back({gap_start, gap_end});
  }
  if (interval_known) {
    // Fragments and gaps are sorted together and must tile the field exactly. For a field at
    // 0x1000 of size 8, a fragment up to 0x1004 and a gap from 0x1004 to 0x1008 pass; a gap
    // starting at 0x1005 leaves a hole and fails.
    std::sort(intervals.begin(), intervals.end(), [](const Interval& a, const Interval& b) {
      return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    std::uint64_t cursor = field_start;
    for (const Interval& i : intervals) {
      if (i.start != cursor || i.end <= i.start) return refuse(code::bytes, message::tiling_overlap);
      cursor = i.end;
    }
    if (cursor != field_end) return refuse(code::bytes, message::tiling_short);
  }
  if (field.status != "known") {
    // Any status other than known may carry fragments and gaps, but no data bytes and no value
    // except null.
    if ((field.value && !field.value->is_null()) || field.dataHex) {
      return refuse(code::bytes, message::unavailable_value);
    }
    return {};
  }
  if (!field.dataHex) return refuse(code::bytes, message::known_without_bytes);
  KELBRIN_TRY(std::string bytes, decode_hex(*field.dataHex));
  // The fragments were joined in document order, not sorted order, so a known field has to list
  // them in the order of its bytes. Without a usable address no fragment is accepted, so such a
  // field can be known only at size 0.
  if (bytes.size() != field.size || !field.gaps.empty() || bytes != fragment_bytes) {
    return refuse(code::bytes, message::known_disagrees);
  }
  KELBRIN_TRY(json::Value expected, decode_scalar_value(bytes, field.type));
  // JSON has no number for NaN or infinity. Where the decoder gives null for a float, the expected
  // value is an object holding the raw bytes, with the hex text copied from the field so the
  // spelling must match.
  if ((field.type == "f32" || field.type == "f64") && expected.is_null()) {
    json::Object bits;
    bits.set("encoding", json::Value("ieee-bits"));
    bits.set("dataHex", json::Value(*field.dataHex));
    expected = json::Value(std::move(bits));
  }
  if (!field.value || *field.value != expected) {
    return refuse(code::value_mismatch, message::value_mismatch);
  }
  return {};
}

namespace {

// One field against its layout entry at `base` and against the coverage.
Result<void> check_field_at(const StructuredField& field, const LayoutIndex& layout,
                            std::optional<std::uint64_t> base, const CoverageIndex& coverage) {
  // The evidence test comes first, so a field with bad bytes reports that rather than a layout
  // mismatch.
  KELBRIN_CHECK(check_field_evidence(field, coverage));
  const InlineField* entry = layout.find(field.path);
  if (entry == nullptr) return refuse(code::field_path, message::field_path);
  if (field.type != entry->type || field.size != entry->size) {
    return refuse(code::field_declaration, message::field_declaration);
  }
  std::optional<std::uint64_t> address;
  if (field.address) {
    KELBRIN_TRY(address, converted(*field.address));
  }
  std::optional<std::uint64_t> expected;
  std::uint64_t sum = 0;
  // With no base, or a base whose sum with the offset overflows, the expected address stays
  // absent, and the field must then have none either. A base of 0x1000 and an offset of 0x18
  // require 0x1018.
  if (base && !__builtin_add_overflow(*base, entry->offset, &sum)) expected = sum;
  if (address != expected) return refuse(code::field_declaration, message::field_declaration);
  return {};
}

}  // namespace

Result<void> check_structured_fields(const std::vector<StructuredField>& fields,
                                     const LayoutIndex& layout,
                                     const std::optional<std::string>& base_text,
                                     const CoverageIndex& coverage) {
  std::optional<std::uint64_t> base;
  if (base_text) {
    KELBRIN_TRY(base, converted(*base_text));
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(fields.size());
  for (const StructuredField& field : fields) {
    KELBRIN_CHECK(check_field_at(field, layout, base, coverage));
    // Each path may occur once in a record; the set holds views into fields, which outlives it.
    if (!seen.insert(field.path).second) {
      return refuse(code::field_declaration, message::field_declaration);
    }
  }
  return {};
}

Result<void> check_structured_field(const StructuredField& field, const LayoutIndex& layout,
                                    const std::optional<std::string>& base_text,
                                    const CoverageIndex& coverage) {
  std::optional<std::uint64_t> base;
  if (base_text) {
    KELBRIN_TRY(base, converted(*base_text));
  }
  return check_field_at(field, layout, base, coverage);
}

Result<void> check_record_identity(const StructuredKey& key,
                                   const std::vector<StructuredField>& fields,
                                   const std::optional<StructuredIdentity>& identity) {
  // Derives the key again from the record's own fields, so a recorded key has to equal the result
  // in full.
  if (key != extract_identity_key(fields, identity)) {
    return refuse(code::identity_mismatch, message::identity_mismatch);
  }
  return {};
}

Result<const StructuredField*> find_navigation_field(const NavigationIndex& navigation,
                                                     const std::string& path,
                                                     std::optional<std::uint64_t> expected) {
  auto it = navigation.by_path.find(path);
  if (it == navigation.by_path.end()) return fail(code::navigation_missing, path);
  const NavigationIndex::Entry& entry = it->second;
  const StructuredField& field = *entry.field;
  // A navigation field must be one unambiguous 8-byte pointer slot. Both failures carry the path
  // as their message.
  if (entry.repeated || field.type != "u64" || field.size != 8) {
    return fail(code::navigation_invalid, path);
  }
  std::optional<std::uint64_t> address;
  if (field.address) {
    KELBRIN_TRY(address, converted(*field.address));
  }
  // Two absent addresses count as equal, so a caller that expects no address accepts only a field
  // without one.
  if (address != expected) return fail(code::navigation_invalid, path);
  return &field;
}

Result<std::optional<std::uint64_t>> resolve_declared_address(const StructuredAddress& address,
                                                              const NavigationIndex& navigation,
                                                              const std::string& path,
                                                              bool allow_null) {
  // An absolute address needs no recorded field, so neither navigation nor path is consulted.
  if (const auto* a = std::get_if<AbsoluteAddress>(&address)) {
    KELBRIN_TRY(std::uint64_t value, converted(a->address));
    return std::optional<std::uint64_t>(value);
  }
  const auto& p = std::get<PointerAddress>(address);
  KELBRIN_TRY(std::uint64_t slot, converted(p.address));
  KELBRIN_TRY(const StructuredField* field, find_navigation_field(navigation, path, slot));
  // An empty result means that the pointer leads nowhere usable, while an error means that the
  // navigation record is missing or contradicts the plan.
  if (!field->value || field->value->is_null()) return std::optional<std::uint64_t>();
  KELBRIN_TRY(std::uint64_t v, parse_unsigned(*field->value));
  if (v == 0) {
    // The offset is not added to a null pointer, so the caller sees plain 0. A slot value of
    // 0x2000 with offset 0x10 leads to 0x2010.
    if (allow_null) return std::optional<std::uint64_t>(0);
    return std::optional<std::uint64_t>();
  }
  std::uint64_t target = 0;
  if (__builtin_add_overflow(v, p.offset, &target)) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(target);
}

}  // namespace kelbrin::runtime::structured
