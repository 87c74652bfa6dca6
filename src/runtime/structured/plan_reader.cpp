/*
 * Turns a plan document into a checked plan with expanded layouts and a digest.
 * read_structured_plan runs the stages in order: schema, typed reading, address forms, one profile
 * load for all layouts, then the rules of each object and each collection. Later stages rely on
 * earlier ones, since the identity and presence rules search the expanded fields and the storage
 * rules need the item span. The first failing stage is the error returned, so reordering them
 * changes which error a bad plan reports.
 */
#include "runtime/structured/plan_reader.h"

#include <algorithm>
#include <array>

#include "core/sha256.h"
#include "core/text.h"
#include "core/unsigned_integer.h"
#include "json/record.h"
#include "json/writer.h"
#include "runtime/profile/profile_loader.h"
#include "runtime/structured/structured_errors.h"
#include "schema/document_validation.h"

namespace kelbrin::runtime::structured {
namespace {

/// Root address of every field of the layout profile; it plays no part in the checks.
constexpr std::string_view layout_profile_root = "0x10000";

Error make(std::string_view c, std::string_view m) { return new_error(c, std::string(m)); }

Result<std::uint64_t> parse_address_text(const std::string& text) {
  return parse_unsigned(json::Value(text));
}

// One profile document that holds every declaration's layout, so that one
// load checks and expands them all.
json::Value layout_profile(const StructuredSnapshotPlan& plan) {
  json::Object fields;
  auto add = [&](std::string name, const json::Value& layout) {
    json::Object root;
    root.set("address", json::Value(layout_profile_root));
    json::Object entry;
    entry.set("root", json::Value(std::move(root)));
    entry.set("layout", layout);
    fields.set(std::move(name), json::Value(std::move(entry)));
  };
  // The prefixes keep an object and a collection of the same name apart: both may be called items
  // and become o:items and c:items. The lookups in read_structured_plan must use the same
  // prefixes.
  for (const auto& [name, object] : plan.objects) add("o:" + name, object.layout);
  for (const auto& [name, collection] : plan.collections) add("c:" + name, collection.item);
  json::Object document;
  document.set("schema", json::Value(profile::profile_schema));
  // Carries the plan's shared types along so that the layouts can refer to them when the profile
  // is loaded.
  document.set("types", clone_value_map_to_json(plan.types));
  document.set("fields", json::Value(std::move(fields)));
  return json::Value(std::move(document));
}

// Matches the whole path exactly, so a path that names a struct or array rather than one of its
// scalars finds nothing.
const InlineField* find_field(const std::vector<InlineField>& fields, std::string_view path) {
  auto it = std::find_if(fields.begin(), fields.end(),
                         [&](const InlineField& f) { return f.path == path; });
  return it == fields.end() ? nullptr : &*it;
}

// Presence is limited to integers of at most 64 bits.
bool is_presence_type(std::string_view type) {
  constexpr std::array<std::string_view, 8> types = {"u8",  "i8",  "u16", "i16",
                                                     "u32", "i32", "u64", "i64"};
  return std::find(types.begin(), types.end(), type) != types.end();
}

// Expects maxItems to have been range-checked already. The extent is computed only to prove that
// stride times maxItems fits in 64 bits; the collection's address plays no part.
Result<void> check_storage(const StructuredCollectionDeclaration& c, std::uint64_t span) {
  const std::uint64_t n = c.maxItems;
  std::uint64_t extent = 0;
  if (const auto* s = std::get_if<InlineStorage>(&c.storage)) {
    // A stride below the item span would make neighbouring items overlap: items of 24 bytes cannot
    // sit 16 bytes apart.
    if (s->stride < span) return fail(make(code::stride_invalid, message::inline_stride));
    if (__builtin_mul_overflow(s->stride, n, &extent)) {
      return fail(make(code::address_overflow, message::collection_extent));
    }
  } else if (const auto* s = std::get_if<PointerStorage>(&c.storage)) {
    std::uint64_t slot_end = 0;
    // The 8-byte pointer has to fit inside its stride. With stride 16, a pointer offset of 8 ends
    // at 16 and passes, while 12 ends at 20 and fails.
    if (s->stride == 0 || __builtin_add_overflow(s->pointerOffset, 8, &slot_end) ||
        slot_end > s->stride || (s->nulls != "empty" && s->nulls != "reject")) {
      return fail(make(code::stride_invalid, message::pointer_stride));
    }
    if (__builtin_mul_overflow(s->stride, n, &extent)) {
      return fail(make(code::address_overflow, message::pointer_extent));
    }
  } else {
    const auto& l = std::get<LinkedStorage>(c.storage);
    // A linked collection may not declare a count, and both displacements may reach the limit but
    // not exceed it.
    if (c.count || l.nextOffset > max_displacement || l.itemOffset > max_displacement) {
      return fail(make(code::link_invalid, message::linked_storage));
    }
  }
  return {};
}

Result<void> check_count(const StructuredCollectionDeclaration& c) {
  // Inline and pointer storage must say how many items they hold. Linked storage arrives here
  // without a count, because check_storage has refused one, and leaves at the next test.
  if (!std::holds_alternative<LinkedStorage>(c.storage) && !c.count) {
    return fail(make(code::count_required, message::count_required));
  }
  if (!c.count) return {};
  if (const auto* fixed = std::get_if<FixedCount>(&*c.count)) {
    if (fixed->value > c.maxItems) return fail(make(code::count_limit, message::fixed_count_limit));
    return {};
  }
  const auto& field = std::get<FieldCount>(*c.count);
  // Only the form of a count field can be checked here: its address and its type. A fixed count,
  // by contrast, is compared with maxItems at once.
  KELBRIN_CHECK(check_structured_address(field.address));
  if (field.type != "u32" && field.type != "u64") {
    return fail(make(code::count_type, message::count_type));
  }
  return {};
}

Result<void> check_presence(const StructuredPresence& presence,
                            const std::vector<InlineField>& fields) {
  const InlineField* f = find_field(fields, presence.path);
  if (f == nullptr) return fail(make(code::presence_path, message::presence_path));
  if (!is_presence_type(f->type)) return fail(make(code::presence_type, message::presence_type));
  // eq and mask-set compare against a value and so require one that parses as unsigned; nonzero
  // needs none, and a value given with it is not looked at.
  const bool compares = presence.op == "eq" || presence.op == "mask-set";
  if (!compares && presence.op != "nonzero") {
    return fail(make(code::presence_op, message::presence_op));
  }
  if (!compares) return {};
  if (!presence.value) return fail(make(code::presence_value, message::presence_value));
  KELBRIN_CHECK(parse_unsigned_text(*presence.value));
  return {};
}

}  // namespace

// Floating-point types are absent from the list, so they cannot serve as identities. The size
// limit for bytes is applied by check_identity_contract.
bool is_identity_scalar_type(std::string_view type) {
  constexpr std::array<std::string_view, 11> types = {"u8",  "i8",  "u16",  "i16", "u32",  "i32",
                                                      "u64", "i64", "u128", "guid", "bytes"};
  return std::find(types.begin(), types.end(), type) != types.end();
}

Result<void> check_structured_address(const StructuredAddress& address) {
  if (const auto* a = std::get_if<AbsoluteAddress>(&address)) {
    KELBRIN_CHECK(parse_address_text(a->address));
    return {};
  }
  const auto& p = std::get<PointerAddress>(address);
  // The displacement limit is inclusive and is tested before the slot address is parsed.
  if (p.offset > max_displacement) {
    return fail(make(code::address_limit, message::pointer_displacement));
  }
  KELBRIN_TRY(std::uint64_t slot, parse_address_text(p.address));
  // The slot is 8 bytes long and its end must fit in 64 bits. The highest slot accepted is
  // UINT64_MAX - 8, whose end is UINT64_MAX itself.
  if (slot >= UINT64_MAX - 7) return fail(make(code::address_overflow, message::pointer_slot));
  return {};
}

Result<void> check_identity_contract(const StructuredIdentity& identity,
                                     const std::vector<InlineField>& fields) {
  const InlineField* f = find_field(fields, identity.path);
  if (f == nullptr) return fail(make(code::identity_path, message::identity_path));
  // Bytes may be an identity up to and including 64 bytes; the other accepted types have no size
  // test here.
  if (!is_identity_scalar_type(f->type) || (f->type == "bytes" && f->size > 64)) {
    return fail(make(code::identity_type, message::identity_type));
  }
  if (identity.semantics != "stable-object" ||
      (identity.zero != "allow" && identity.zero != "reject")) {
    return fail(make(code::identity_contract, message::identity_contract));
  }
  return {};
}

std::string structured_plan_sha256(const StructuredSnapshotPlan& plan) {
  // Hashes the plan as written back from its typed form, so the layout of the input text has no
  // effect on the digest.
  return sha256_hex(json::canonical_json(structured_plan_to_json(plan)));
}

Result<ValidatedStructuredPlan> read_structured_plan(json::Value document) {
  // The schema check has to come first: the next step moves the document away, and it must not be
  // used after that.
  KELBRIN_CHECK(schema::validate_document(document, plan_kind));
  ValidatedStructuredPlan out;
  KELBRIN_TRY(out.plan, json::read(structured_plan_record(), std::move(document)));
  const StructuredSnapshotPlan& plan = out.plan;
  // A plan needs a scope that is not blank and at least one object or collection.
  if (is_blank_text(plan.scope) || (plan.objects.empty() && plan.collections.empty())) {
    return fail(make(code::plan_invalid, message::plan_invalid));
  }
  for (const auto& [name, object] : plan.objects) KELBRIN_CHECK(check_structured_address(object.address));
  for (const auto& [name, c] : plan.collections) KELBRIN_CHECK(check_structured_address(c.address));

  KELBRIN_TRY(profile::CompiledProfile compiled, profile::load_profile(layout_profile(plan)));
  for (const auto& [name, object] : plan.objects) {
    KELBRIN_TRY(InlineLayout layout, inline_layout_for_declaration(compiled.document, "o:" + name));
    // Only an absolute address allows the object's end to be checked now; where a pointer leads is
    // not known from the plan.
    if (const auto* a = std::get_if<AbsoluteAddress>(&object.address)) {
      KELBRIN_TRY(std::uint64_t at, parse_address_text(a->address));
      std::uint64_t end = 0;
      if (__builtin_add_overflow(at, layout.span, &end)) {
        return fail(make(code::address_overflow, message::object_extent));
      }
    }
    if (object.identity) KELBRIN_CHECK(check_identity_contract(*object.identity, layout.fields));
    // The move comes last because the identity check above still reads layout.fields.
    out.objectLayouts.emplace(name, std::move(layout));
  }
  for (const auto& [name, c] : plan.collections) {
    KELBRIN_TRY(InlineLayout layout, inline_layout_for_declaration(compiled.document, "c:" + name));
    // This range test must precede check_storage and check_count, which both use maxItems as a
    // bound.
    if (c.maxItems < 1 || c.maxItems > max_collection_items) {
      return fail(make(code::count_limit, message::max_items_range));
    }
    KELBRIN_CHECK(check_storage(c, layout.span));
    KELBRIN_CHECK(check_count(c));
    if (c.identity) KELBRIN_CHECK(check_identity_contract(*c.identity, layout.fields));
    if (c.presence) KELBRIN_CHECK(check_presence(*c.presence, layout.fields));
    out.collectionLayouts.emplace(name, std::move(layout));
  }
  // Computed once all rules have passed, so a returned digest belongs to an accepted plan.
  out.planSha256 = structured_plan_sha256(plan);
  return out;
}

Result<void> read_structured_plan_ref(const json::Value& document) {
  // Passes a copy, since read_structured_plan consumes its argument, and keeps only success or the
  // error.
  KELBRIN_CHECK(read_structured_plan(document));
  return {};
}

}  // namespace kelbrin::runtime::structured
