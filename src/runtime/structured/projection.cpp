#include "runtime/structured/projection.h"

#include <algorithm>

#include "core/hex.h"
#include "core/unsigned_integer.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/runtime_address.h"
#include "runtime/structured/structured_errors.h"

namespace kelbrin::runtime::structured {
namespace {

Error bound_error(std::string_view text) { return new_error(code::budget, std::string(text)); }

// Gaps for [p, stretch_end), none of whose bytes is retained.
Result<void> add_unretained(const ProjectionContext& c, std::uint64_t p, std::uint64_t stretch_end,
                            std::vector<StructuredGap>& gaps) {
  while (p < stretch_end) {
    StructuredGap gap;
    std::uint64_t gap_end = stretch_end;
    if (c.start <= p && c.end && p < *c.end) {
      auto it = std::upper_bound(c.coverage_ends.begin(), c.coverage_ends.end(), p);
      if (it == c.coverage_ends.end()) {
        gap.reason = "uncovered";
      } else {
        const std::size_t index = static_cast<std::size_t>(it - c.coverage_ends.begin());
        gap_end = std::min(stretch_end, *it);
        gap.reason = c.coverage[index].complete ? "retained-bytes-unavailable" : "snapshot-gap";
        gap.coverageIndex = index;
      }
    } else {
      if (p < c.start) gap_end = std::min(c.start, stretch_end);
      gap.reason = "outside-snapshot";
    }
    if (gaps.size() >= c.bounds.gaps) return fail(bound_error(message::gap_bound));
    gap.start = address_text(p);
    gap.end = address_text(gap_end);
    gaps.push_back(std::move(gap));
    p = gap_end;
  }
  return {};
}

}  // namespace

std::uint64_t little_endian_value(std::string_view bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = std::min<std::size_t>(bytes.size(), 8); i-- > 0;) {
    v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  }
  return v;
}

void index_context(ProjectionContext& context) {
  context.read_ends.clear();
  context.read_ends.reserve(context.reads.size());
  for (const RetainedRead& r : context.reads) {
    context.read_ends.push_back(saturating_add(r.address, r.bytes.size()));
  }
  context.coverage_ends.clear();
  context.coverage_ends.reserve(context.coverage.size());
  for (const Coverage& c : context.coverage) context.coverage_ends.push_back(c.end);
}

void record_issue(ProjectionContext& context, std::string_view code, std::string path,
                  std::string_view message) {
  if (context.issues.size() >= max_issues) return;
  context.issues.push_back({std::string(code), std::move(path), std::string(message)});
}

Result<StructuredField> project_field(ProjectionContext& c, std::string path, std::string type,
                                      std::optional<std::uint64_t> address, std::uint64_t size) {
  StructuredField f;
  f.path = std::move(path);
  f.type = std::move(type);
  f.size = size;
  f.status = "unavailable";
  if (!address) {
    f.gaps.push_back({std::nullopt, std::nullopt, "address-unavailable", std::nullopt});
    return f;
  }
  const std::uint64_t start = *address;
  f.address = address_text(start);
  std::uint64_t end = 0;
  if (__builtin_add_overflow(start, size, &end)) {
    f.gaps.push_back({f.address, address_text(UINT64_MAX), "address-overflow", std::nullopt});
    record_issue(c, code::address_overflow, f.path, message::field_overflow);
    return f;
  }
  std::uint64_t bytes_after = 0;
  if (c.projected_fields >= c.limits.maxFields ||
      __builtin_add_overflow(c.projected_bytes, size, &bytes_after) ||
      bytes_after > c.limits.maxBytes) {
    c.truncated = true;
    f.gaps.push_back({f.address, address_text(end), "projection-budget", std::nullopt});
    record_issue(c, code::budget, f.path, message::projection_budget);
    return f;
  }
  ++c.projected_fields;
  c.projected_bytes = bytes_after;

  std::string joined;
  std::uint64_t p = start;
  std::size_t i = static_cast<std::size_t>(
      std::upper_bound(c.read_ends.begin(), c.read_ends.end(), p) - c.read_ends.begin());
  while (p < end) {
    if (i < c.reads.size() && c.reads[i].address <= p && c.read_ends[i] > p) {
      const RetainedRead& r = c.reads[i];
      const std::uint64_t piece_end = std::min(end, c.read_ends[i]);
      const std::string_view piece =
          std::string_view(r.bytes).substr(p - r.address, piece_end - p);
      if (f.fragments.size() >= c.bounds.fragments) {
        return fail(bound_error(message::fragment_bound));
      }
      f.fragments.push_back({address_text(p), hex_encode(piece)});
      joined.append(piece);
      p = piece_end;
      ++i;
      continue;
    }
    std::uint64_t stretch_end = end;
    if (i < c.reads.size() && c.reads[i].address > p && c.reads[i].address < end) {
      stretch_end = c.reads[i].address;
    }
    KELBRIN_CHECK(add_unretained(c, p, stretch_end, f.gaps));
    p = stretch_end;
  }
  if (!f.gaps.empty()) return f;

  Result<json::Value> decoded = decode_scalar_value(joined, f.type);
  if (!decoded) {
    record_issue(c, decoded.error().code, f.path, decoded.error().message);
    return f;
  }
  std::string data_hex = hex_encode(joined);
  if ((f.type == "f32" || f.type == "f64") && decoded->is_null()) {
    json::Object bits;
    bits.set("dataHex", json::Value(data_hex));
    bits.set("encoding", json::Value("ieee-bits"));
    *decoded = json::Value(std::move(bits));
  }
  f.status = "known";
  f.value = std::move(*decoded);
  f.dataHex = std::move(data_hex);
  return f;
}

Result<std::vector<StructuredField>> project_fields(ProjectionContext& c,
                                                    const std::vector<InlineField>& fields,
                                                    std::optional<std::uint64_t> base,
                                                    const std::string* identity_path,
                                                    const std::string* presence_path) {
  std::vector<const InlineField*> order;
  order.reserve(fields.size());
  auto find = [&](const std::string* path) -> const InlineField* {
    if (path == nullptr) return nullptr;
    for (const InlineField& f : fields) {
      if (f.path == *path) return &f;
    }
    return nullptr;
  };
  const InlineField* presence = find(presence_path);
  const InlineField* identity = find(identity_path);
  if (presence != nullptr) order.push_back(presence);
  if (identity != nullptr && identity != presence) order.push_back(identity);
  for (const InlineField& f : fields) {
    if (&f != presence && &f != identity) order.push_back(&f);
  }
  std::vector<StructuredField> out;
  out.reserve(order.size());
  for (const InlineField* f : order) {
    if (c.projected_fields >= c.limits.maxFields) {
      c.truncated = true;
      record_issue(c, code::budget, f->path, message::fields_not_decoded);
      break;
    }
    std::optional<std::uint64_t> at;
    std::uint64_t sum = 0;
    if (base && !__builtin_add_overflow(*base, f->offset, &sum)) at = sum;
    KELBRIN_TRY(StructuredField projected, project_field(c, f->path, f->type, at, f->size));
    out.push_back(std::move(projected));
  }
  return out;
}

Result<void> add_navigation(ProjectionContext& c, const StructuredField& field) {
  if (c.navigation.size() >= c.bounds.navigation) {
    return fail(bound_error(message::navigation_bound));
  }
  c.navigation.push_back(field);
  return {};
}

Result<std::optional<std::uint64_t>> resolve_structured_address(ProjectionContext& c,
                                                                const StructuredAddress& address,
                                                                const std::string& path,
                                                                bool nulls_allowed) {
  if (const auto* a = std::get_if<AbsoluteAddress>(&address)) {
    KELBRIN_TRY(std::uint64_t value, parse_unsigned_text(a->address));
    return std::optional<std::uint64_t>(value);
  }
  const auto& p = std::get<PointerAddress>(address);
  KELBRIN_TRY(std::uint64_t slot, parse_unsigned_text(p.address));
  KELBRIN_TRY(StructuredField field, project_field(c, path, "u64", slot, 8));
  KELBRIN_CHECK(add_navigation(c, field));
  if (field.status != "known" || !field.dataHex) {
    record_issue(c, code::address_unavailable, path, message::pointer_unavailable);
    return std::optional<std::uint64_t>();
  }
  Result<std::string> bytes = hex_decode(*field.dataHex);
  if (!bytes || bytes->size() != 8) {
    return fail(code::bytes, std::string(message::pointer_payload));
  }
  const std::uint64_t pointer = little_endian_value(*bytes);
  if (pointer == 0) {
    if (nulls_allowed) return std::optional<std::uint64_t>(0);
    record_issue(c, code::null_pointer, path, message::null_pointer);
    return std::optional<std::uint64_t>();
  }
  std::uint64_t target = 0;
  if (__builtin_add_overflow(pointer, p.offset, &target)) {
    record_issue(c, code::address_overflow, path, message::displacement_overflow);
    return std::optional<std::uint64_t>();
  }
  return std::optional<std::uint64_t>(target);
}

}  // namespace kelbrin::runtime::structured
