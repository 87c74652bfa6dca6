// Capture of collections: counts, slots or links, items, presence,
// identities and the completeness flags of each declared collection.
#include <map>
#include <set>

#include "core/hex.h"
#include "core/unsigned_integer.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/structured/capture_internal.h"
#include "runtime/structured/structured_errors.h"

namespace kelbrin::runtime::structured {
namespace {

/// What one collection's enumeration shares.
struct CollectionRun {
  ProjectionContext& c;
  const std::string& name;
  const StructuredCollectionDeclaration& decl;
  const InlineLayout& layout;
  StructuredCollection& out;
};

// None when the global item budget is spent.
Result<std::optional<StructuredItem>> capture_item(CollectionRun& run, std::uint64_t index,
                                                   std::uint64_t slot,
                                                   std::optional<std::uint64_t> address,
                                                   bool evaluable) {
  ProjectionContext& c = run.c;
  if (c.captured_items >= c.item_limit) {
    c.truncated = true;
    record_issue(c, code::budget, "collection", message::item_budget);
    return std::optional<StructuredItem>();
  }
  ++c.captured_items;
  StructuredItem item;
  item.index = index;
  item.slotAddress = address_text(slot);
  if (address) item.address = address_text(*address);
  KELBRIN_TRY(item.fields,
              project_fields(c, run.layout.fields, address,
                             run.decl.identity ? &run.decl.identity->path : nullptr,
                             run.decl.presence ? &run.decl.presence->path : nullptr));
  KELBRIN_TRY(item.membership, evaluate_presence(item.fields, run.decl.presence, evaluable));
  item.identity = extract_identity_key(item.fields, run.decl.identity);
  return std::optional<StructuredItem>(std::move(item));
}

Result<void> walk_slots(CollectionRun& run) {
  ProjectionContext& c = run.c;
  StructuredCollection& out = run.out;
  const std::string& n = run.name;
  const bool pointers = std::holds_alternative<PointerStorage>(run.decl.storage);
  if (!run.decl.count) return fail(code::count_required, std::string(message::collection_count_missing));

  std::optional<std::uint64_t> count;
  if (const auto* fixed = std::get_if<FixedCount>(&*run.decl.count)) {
    out.countStatus = "declared-fixed";
    count = fixed->value;
  } else {
    const auto& field = std::get<FieldCount>(*run.decl.count);
    KELBRIN_TRY(std::optional<std::uint64_t> at,
                resolve_structured_address(c, field.address, "/" + n + "/countAddress", false));
    const std::uint64_t width = scalar_type_width(field.type).value_or(0);
    KELBRIN_TRY(StructuredField observed, project_field(c, "/" + n + "/count", field.type, at, width));
    if (observed.value) {
      if (Result<std::uint64_t> v = parse_unsigned(*observed.value)) {
        out.countStatus = "captured";
        count = *v;
      }
    }
    out.countObservation = std::move(observed);
  }
  if (count) out.count = std::to_string(*count);
  if (count && *count == 0) {
    out.enumerationComplete = true;
    return {};
  }
  KELBRIN_TRY(std::optional<std::uint64_t> base,
              resolve_structured_address(c, run.decl.address, "/" + n + "/storage", false));
  if (!base) return {};
  out.address = address_text(*base);

  std::uint64_t stride = 0;
  std::uint64_t slot_offset = 0;
  std::uint64_t slot_width = run.layout.span;
  if (pointers) {
    const auto& s = std::get<PointerStorage>(run.decl.storage);
    stride = s.stride;
    slot_offset = s.pointerOffset;
    slot_width = 8;
  } else {
    stride = std::get<InlineStorage>(run.decl.storage).stride;
  }

  std::vector<std::uint64_t> candidates;
  if (count) {
    if (run.decl.maxItems < *count) {
      record_issue(c, code::count_limit, n, message::captured_count_limit);
      out.truncated = true;
    }
    const std::uint64_t limit = std::min(*count, run.decl.maxItems);
    candidates.reserve(limit);
    for (std::uint64_t i = 0; i < limit; ++i) candidates.push_back(i);
    out.enumerationComplete = !out.truncated;
  } else {
    record_issue(c, code::count_unavailable, n, message::count_unavailable);
    candidates = retained_slot_indices(c, *base, stride, slot_offset, slot_width, run.decl.maxItems);
    out.enumerationComplete = false;
  }

  out.items.reserve(candidates.size());
  for (std::uint64_t index : candidates) {
    std::uint64_t product = 0;
    std::uint64_t slot = 0;
    if (__builtin_mul_overflow(index, stride, &product) ||
        __builtin_add_overflow(*base, product, &slot)) {
      record_issue(c, code::address_overflow, n, message::slot_overflow);
      out.enumerationComplete = false;
      break;
    }
    std::optional<std::uint64_t> address = slot;
    if (pointers) {
      const auto& s = std::get<PointerStorage>(run.decl.storage);
      std::optional<std::uint64_t> pointer_at;
      std::uint64_t sum = 0;
      if (!__builtin_add_overflow(slot, s.pointerOffset, &sum)) pointer_at = sum;
      KELBRIN_TRY(StructuredField field, project_field(c, "/" + n + "/slots/" + std::to_string(index),
                                                       "u64", pointer_at, 8));
      KELBRIN_CHECK(add_navigation(c, field));
      Result<std::uint64_t> value =
          field.value ? parse_unsigned(*field.value) : Result<std::uint64_t>(std::unexpected(Error{}));
      address.reset();
      if (!value) {
        record_issue(c, code::slot_unavailable, n, message::slot_unavailable);
        out.enumerationComplete = false;
      } else if (*value == 0 && s.nulls == "empty") {
        out.emptySlots.push_back(index);
        continue;
      } else if (*value == 0) {
        record_issue(c, code::null_slot, n, message::null_slot);
        out.enumerationComplete = false;
      } else if (*value >= noncanonical_pointer) {
        record_issue(c, code::pointer_invalid, n, message::item_noncanonical);
        out.enumerationComplete = false;
      } else {
        address = *value;
      }
    }
    KELBRIN_TRY(std::optional<StructuredItem> item,
                capture_item(run, index, slot, address, count.has_value()));
    if (!item) {
      out.truncated = true;
      out.enumerationComplete = false;
      break;
    }
    if (!address) item->membership = "unknown";
    if (item->membership == "unknown") out.enumerationComplete = false;
    out.items.push_back(std::move(*item));
  }
  return {};
}

Result<void> walk_links(CollectionRun& run) {
  ProjectionContext& c = run.c;
  StructuredCollection& out = run.out;
  const std::string& n = run.name;
  const auto& s = std::get<LinkedStorage>(run.decl.storage);
  KELBRIN_TRY(std::optional<std::uint64_t> head,
              resolve_structured_address(c, run.decl.address, "/" + n + "/head", true));
  if (!head) return {};
  std::uint64_t link = *head;
  std::set<std::uint64_t> visited;
  while (true) {
    if (link == 0 || (link & s.stopMask) != 0) {
      out.countStatus = "terminated";
      out.count = std::to_string(out.items.size());
      out.enumerationComplete = true;
      return {};
    }
    const std::uint64_t node = link & ~s.clearMask;
    if (node == 0 || node >= noncanonical_pointer) {
      record_issue(c, code::link_pointer, n, message::link_pointer);
      return {};
    }
    if (!visited.insert(node).second) {
      record_issue(c, code::link_cycle, n, message::link_cycle);
      return {};
    }
    if (out.items.size() >= run.decl.maxItems) {
      record_issue(c, code::count_limit, n, message::linked_count_limit);
      out.truncated = true;
      return {};
    }
    if (!out.address) out.address = address_text(node);
    const std::uint64_t index = out.items.size();
    std::optional<std::uint64_t> item_at;
    std::uint64_t sum = 0;
    if (!__builtin_add_overflow(node, s.itemOffset, &sum)) item_at = sum;
    KELBRIN_TRY(std::optional<StructuredItem> item, capture_item(run, index, node, item_at, true));
    if (!item) {
      out.truncated = true;
      return {};
    }
    out.items.push_back(std::move(*item));
    std::optional<std::uint64_t> next_at;
    if (!__builtin_add_overflow(node, s.nextOffset, &sum)) next_at = sum;
    KELBRIN_TRY(StructuredField next, project_field(c, "/" + n + "/links/" + std::to_string(index),
                                                    "u64", next_at, 8));
    KELBRIN_CHECK(add_navigation(c, next));
    Result<std::string> bytes = next.dataHex ? hex_decode(*next.dataHex)
                                             : Result<std::string>(std::unexpected(Error{}));
    if (!bytes || bytes->size() != 8) {
      record_issue(c, code::link_unavailable, n, message::link_unavailable);
      return {};
    }
    link = little_endian_value(*bytes);
  }
}

void finish_collection(CollectionRun& run, std::size_t first_issue) {
  StructuredCollection& out = run.out;
  for (const StructuredItem& item : out.items) {
    if (item.membership == "unknown") out.enumerationComplete = false;
  }
  out.identityComplete = run.decl.identity.has_value() && out.enumerationComplete;
  std::map<std::string_view, std::size_t> keys;
  bool duplicate = false;
  bool zero = false;
  for (const StructuredItem& item : out.items) {
    if (item.membership == "absent") continue;
    if (item.membership != "present" || item.identity.status != "known") {
      out.identityComplete = false;
    }
    if (item.identity.key && ++keys[*item.identity.key] == 2) duplicate = true;
    if (item.identity.status == "invalid-zero") zero = true;
  }
  if (duplicate) {
    record_issue(run.c, code::identity_duplicate, run.name, message::identity_duplicate);
    out.identityComplete = false;
  }
  if (zero) {
    record_issue(run.c, code::identity_zero, run.name, message::identity_zero);
    out.identityComplete = false;
  }
  out.issues.assign(run.c.issues.begin() + static_cast<std::ptrdiff_t>(first_issue),
                    run.c.issues.end());
}

}  // namespace

Result<void> capture_collections(ProjectionContext& c, const ValidatedStructuredPlan& plan,
                                 json::TextMap<StructuredCollection>& out) {
  for (const auto& [name, decl] : plan.plan.collections) {
    StructuredCollection collection;
    collection.countStatus = "unavailable";
    const std::size_t first_issue = c.issues.size();
    CollectionRun run{c, name, decl, plan.collectionLayouts.at(name), collection};
    if (std::holds_alternative<LinkedStorage>(decl.storage)) {
      KELBRIN_CHECK(walk_links(run));
    } else {
      KELBRIN_CHECK(walk_slots(run));
    }
    finish_collection(run, first_issue);
    out.emplace(name, std::move(collection));
  }
  return {};
}

}  // namespace kelbrin::runtime::structured
