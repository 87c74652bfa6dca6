#include "runtime/evaluation/field_evaluation.h"

#include <algorithm>
#include <limits>
#include <set>

#include "core/hex.h"
#include "core/unsigned_integer.h"
#include "runtime/evaluation/bounded/bounded_selector.h"
#include "runtime/evaluation/consistency_rereads.h"
#include "runtime/evaluation/evaluation_errors.h"
#include "runtime/evaluation/field_guards.h"
#include "runtime/evaluation/field_root_resolution.h"
#include "runtime/evaluation/field_value_decoding.h"
#include "runtime/evaluation/table_lookup_evaluation.h"
#include "runtime/explanation/explanation_recorder.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/memory/session_operations.h"
#include "runtime/process_records.h"
#include "runtime/profile/exact_integer.h"
#include "runtime/profile/layouts.h"
#include "runtime/profile/profile_errors.h"
#include "runtime/profile/profile_values.h"
#include "runtime/runtime_address.h"

namespace kelbrin::runtime::evaluation {

namespace {

namespace msg = evaluation_message;
using profile::ExactInteger;
using profile::member_or_null;

json::Value address_object(std::uint64_t address) {
  json::Object o;
  o.set("address", address_text(address));
  return json::Value(std::move(o));
}

Result<void> bind_field_module(FieldRunContext& context, const json::Value& field) {
  const json::Value& root = member_or_null(field, "root");
  const json::Value* name = root.find("module");
  if (name == nullptr) name = field.find("module");
  if (name == nullptr || !name->is_string()) return {};
  KELBRIN_TRY(Module module, session_module_by_name(context.session(), name->as_string()));
  const json::Value& declared = member_or_null(member_or_null(context.profile, "modules"),
                                               name->as_string());
  if (declared.is_object()) {
    const json::Value* expected = declared.find("sha256");
    if (expected == nullptr) expected = declared.find("executableSha256");
    if (expected != nullptr && *expected != json::Value(module.executableSha256)) {
      return fail(error_code::module_identity_mismatch,
                  std::string(msg::dependent_module_prefix) + name->as_string() +
                      std::string(msg::dependent_module_suffix));
    }
  }
  context.module_map.insert_or_assign(name->as_string(), module);
  context.current_module = std::move(module);
  return {};
}

Result<std::uint64_t> field_root(FieldRunContext& context, const json::Value& field) {
  const json::Value& root = member_or_null(field, "root");
  if (!context.share_root) return resolve_field_root(context, root);
  if (context.root_cached && context.cached_root_address) {
    const std::uint64_t address = *context.cached_root_address;
    if (context.run.explaining()) {
      json::Object input;
      input.set("root", root);
      const std::size_t now = context.run.event_count();
      run_record_step(context.run, "cached-root", json::Value(std::move(input)),
                      address_object(address), "success", {}, now);
    }
    return address;
  }
  KELBRIN_TRY(const std::uint64_t address, resolve_field_root(context, root));
  context.root_cached = true;
  context.cached_root_address = address;
  WatchLists& lists = context.lists;
  for (auto source = lists.pointer_sources.rbegin(); source != lists.pointer_sources.rend(); ++source) {
    lists.watched_reads.push_back(WatchedRead{std::move(source->bytes), source->address,
                                              std::string(error_code::resolution_changed)});
  }
  lists.pointer_sources.clear();
  return address;
}

Result<std::uint64_t> chain_step(FieldRunContext& context, const json::Value& step,
                                 std::uint64_t address) {
  if (const json::Value* lookup = step.find("lookup"))
    return follow_lookup(context, address, *lookup, std::nullopt);
  RunSession& run = context.run;
  const std::size_t first_event = run.event_count();
  const json::Value* offset_member = step.find("offset");
  KELBRIN_TRY(const ExactInteger offset,
              profile::parse_exact_integer(offset_member ? *offset_member : json::Value(0)));
  if (offset < std::numeric_limits<std::int64_t>::min() ||
      offset > std::numeric_limits<std::int64_t>::max())
    return profile::profile_invalid(msg::chain_delta_overflow);
  const ExactInteger sum = static_cast<ExactInteger>(address) + offset;
  if (sum < 0 || sum > static_cast<ExactInteger>(u64_max))
    return profile::profile_invalid(msg::chain_overflow);
  const std::uint64_t moved = static_cast<std::uint64_t>(sum);
  if (run.explaining()) {
    json::Object input;
    input.set("base", address_text(address));
    input.set("offset", std::to_string(static_cast<std::int64_t>(offset)));
    input.set("declaration", step);
    run_record_step(run, "pointer-chain-offset", json::Value(std::move(input)),
                    address_object(moved), "success", {}, first_event);
  }
  const json::Value* dereference = step.find("dereference");
  if (dereference != nullptr && dereference->is_bool() && !dereference->as_bool()) return moved;
  KELBRIN_TRY(const std::string bytes, record_pointer_decode(context, moved));
  std::uint64_t pointer = little_endian_u64(bytes);
  if (const json::Value* mask = step.find("mask")) {
    KELBRIN_TRY(const std::uint64_t bits, parse_unsigned(*mask));
    pointer &= bits;
  }
  if (run.explaining()) {
    json::Object input;
    input.set("declaration", step);
    run_record_step(run, "pointer-chain-mask", json::Value(std::move(input)),
                    address_object(pointer), pointer != 0 ? "success" : "failure",
                    {explanation::explanation_check("non-null", pointer != 0)}, first_event);
  }
  if (pointer == 0) return fail(error_code::null_pointer, std::string(msg::chain_pointer_null));
  return pointer;
}

Result<std::uint64_t> unsigned_or(const json::Value& layout, std::string_view key,
                                  std::uint64_t limit, std::uint64_t fallback) {
  const json::Value* v = layout.find(key);
  if (v == nullptr) return fallback;
  return parse_u64_within_limit(*v, limit);
}

/// A list walk: the items, and the link that ended the walk.
struct ListWalk {
  json::Value items;
  std::uint64_t end_link = 0;
};

Result<ListWalk> walk_list(FieldRunContext& context, const json::Value& layout,
                           std::uint64_t head) {
  RunSession& run = context.run;
  KELBRIN_TRY(const std::uint64_t max_items,
              unsigned_or(layout, "maxItems", max_list_items, default_list_items));
  KELBRIN_TRY(const std::uint64_t next_offset,
              unsigned_or(layout, "nextOffset", max_list_next_offset, default_list_next_offset));
  const json::Value& item = member_or_null(layout, "item");
  KELBRIN_TRY(const std::uint64_t span, profile::layout_span(item));
  std::uint64_t tag_mask = 0;
  if (const json::Value* given = layout.find("tagMask")) {
    KELBRIN_TRY(tag_mask, parse_unsigned(*given));
  } else {
    const json::Value* stop = layout.find("stopOnTagged");
    tag_mask = stop != nullptr && stop->is_bool() && !stop->as_bool() ? 0 : 1;
  }
  std::uint64_t clear_tag = 0;
  if (const json::Value* given = layout.find("clearTag")) {
    KELBRIN_TRY(clear_tag, parse_unsigned(*given));
  }
  const std::uint64_t node_size = std::max(span, next_offset + 8);
  json::Array items;
  std::set<std::uint64_t> visited;
  std::uint64_t link = head;
  while (link != 0 && (link & tag_mask) == 0) {
    if (items.size() >= max_items) return fail(error_code::list_limit, std::string(msg::list_limit));
    const std::uint64_t node = link & ~clear_tag;
    if (!visited.insert(node).second)
      return fail(error_code::pointer_cycle, std::string(msg::list_cycle));
    const std::size_t first_event = run.event_count();
    KELBRIN_TRY(const std::string bytes, read_exact_bytes(run.session, node, node_size));
    KELBRIN_TRY(json::Value value, decode_field_value(run, item, node,
                                                      std::string_view(bytes).substr(0, span),
                                                      first_event));
    items.push_back(std::move(value));
    const std::string_view link_bytes = std::string_view(bytes).substr(next_offset, 8);
    const std::uint64_t next = little_endian_u64(link_bytes);
    if (run.explaining()) {
      json::Object input;
      input.set("address", address_text(node + next_offset));
      input.set("dataHex", hex_encode(link_bytes));
      input.set("type", "pointer");
      json::Object output;
      output.set("value", address_text(next));
      run_record_step(run, "pointer-decode", json::Value(std::move(input)),
                      json::Value(std::move(output)), "success", {}, first_event);
    }
    link = next;
  }
  return ListWalk{json::Value(std::move(items)), link};
}

Result<json::Value> bounded_collection(FieldRunContext& context, const json::Value& layout,
                                       std::uint64_t address) {
  const json::Value& program = member_or_null(layout, "program");
  KELBRIN_TRY(BoundedRunResult result,
              run_bounded_selector(context.run, program, context.profile, context.current_module,
                                   context.bound_parameters, address, nullptr, "/layout/program"));
  watch_reads(context.lists, std::move(result.reads), error_code::consistency_changed);
  if (result.rejection) return std::unexpected(std::move(*result.rejection));
  const json::Value& item = member_or_null(layout, "item");
  json::Array items;
  for (const std::uint64_t element : result.matches) {
    KELBRIN_TRY(const std::uint64_t span, profile::layout_span(item));
    const std::size_t first_event = context.run.event_count();
    KELBRIN_TRY(const std::string bytes, read_watched_bytes(context.lists, context.run, element, span));
    KELBRIN_TRY(json::Value value, decode_field_value(context.run, item, element, bytes, first_event));
    items.push_back(std::move(value));
  }
  return json::Value(std::move(items));
}

}  // namespace

Result<json::Value> run_field_with_evidence(FieldRunContext& context, const json::Value& field) {
  const std::size_t first_event = context.run.event_count();
  Result<json::Value> result = evaluate_field(context, field);
  if (context.run.explaining()) {
    json::Object input;
    input.set("contract", field);
    run_record_step(context.run, "field-result", json::Value(std::move(input)),
                    runtime_result_to_json(result), result ? "success" : "failure", {},
                    first_event);
  }
  return result;
}

Result<json::Value> evaluate_field(FieldRunContext& context, const json::Value& field) {
  KELBRIN_CHECK(bind_field_module(context, field));
  KELBRIN_TRY(std::uint64_t address, field_root(context, field));
  if (const json::Value* chain = field.find("pointerChain")) {
    if (!chain->is_array()) return profile::profile_invalid(msg::expected_array);
    for (const json::Value& step : chain->as_array()) {
      KELBRIN_TRY(address, chain_step(context, step, address));
    }
  }
  KELBRIN_CHECK(check_field_guards(context, field, address, "before", nullptr));
  const json::Value& layout = member_or_null(field, "layout");
  const std::string kind = profile::layout_kind(layout);
  json::Value value;
  std::uint64_t after_address = address;
  if (kind == "linked_list" || kind == "tagged_list") {
    KELBRIN_TRY(ListWalk walk, walk_list(context, layout, address));
    value = std::move(walk.items);
    after_address = walk.end_link;
  } else if (kind == "bounded_collection") {
    KELBRIN_TRY(value, bounded_collection(context, layout, address));
  } else {
    KELBRIN_TRY(const std::uint64_t span, profile::layout_span(layout));
    const std::size_t first_event = context.run.event_count();
    KELBRIN_TRY(const std::string bytes, read_exact_bytes(context.run.session, address, span));
    KELBRIN_TRY(value, decode_field_value(context.run, layout, address, bytes, first_event));
  }
  KELBRIN_CHECK(check_field_guards(context, field, after_address, "after", &value));
  return value;
}

}  // namespace kelbrin::runtime::evaluation
