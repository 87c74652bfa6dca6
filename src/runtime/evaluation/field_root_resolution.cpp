#include "runtime/evaluation/field_root_resolution.h"

#include <limits>

#include "core/sha256.h"
#include "core/unsigned_integer.h"
#include "json/writer.h"
#include "runtime/evaluation/bounded/bounded_selector.h"
#include "runtime/evaluation/consistency_rereads.h"
#include "runtime/evaluation/evaluation_errors.h"
#include "runtime/evaluation/field_value_decoding.h"
#include "runtime/evaluation/table_lookup_evaluation.h"
#include "runtime/explanation/explanation_recorder.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/profile/profile_errors.h"
#include "runtime/runtime_address.h"

namespace kelbrin::runtime::evaluation {

namespace {

namespace msg = evaluation_message;

json::Value address_output(std::uint64_t address) {
  json::Object output;
  output.set("address", address_text(address));
  return json::Value(std::move(output));
}

json::Value root_input(const json::Value& root) {
  json::Object input;
  input.set("root", root);
  return json::Value(std::move(input));
}

Result<std::uint64_t> selector_root(FieldRunContext& context, const json::Value& selector) {
  std::string key = selector_cache_key(context.current_module, selector);
  if (const auto cached = context.selector_cache.find(key); cached != context.selector_cache.end())
    return cached->second;
  KELBRIN_TRY(BoundedRunResult result,
              run_bounded_selector(context.run, selector, context.profile, context.current_module,
                                   context.bound_parameters, std::nullopt, nullptr, "/root/selector"));
  watch_reads(context.lists, std::move(result.reads), error_code::selector_changed);
  if (result.rejection) return std::unexpected(std::move(*result.rejection));
  const std::uint64_t address = result.matches.front();
  context.selector_cache.emplace(std::move(key), address);
  return address;
}

}  // namespace

std::string selector_cache_key(const Module& module, const json::Value& selector) {
  return module.name + ":" + std::to_string(module.base) + ":" + module.executableSha256 + ":" +
         sha256_hex(json::canonical_json(selector));
}

Result<std::uint64_t> resolve_field_root(FieldRunContext& context, const json::Value& root) {
  if (root.is_object()) {
    if (const json::Value* selector = root.find("selector")) return selector_root(context, *selector);
  }
  RunSession& run = context.run;
  const std::size_t first_event = run.event_count();
  const std::size_t sources_before = context.lists.pointer_sources.size();
  const json::Value* rva_member = root.find("rva");
  std::uint64_t address = 0;
  bool in_bounds = true;
  if (rva_member != nullptr) {
    KELBRIN_TRY(const std::uint64_t rva, parse_unsigned(*rva_member));
    const Module& module = context.current_module;
    if (rva >= module.size)
      return fail(error_code::rva_out_of_module, std::string(msg::root_rva_exceeds_module));
    if (module.base > u64_max - rva)
      return fail(profile::error_code::profile_invalid, std::string(msg::root_overflow));
    address = module.base + rva;
  } else {
    const json::Value* given = root.find("address");
    static const json::Value null;
    KELBRIN_TRY(address, parse_unsigned(given != nullptr ? *given : null));
  }
  if (run.explaining()) {
    json::Object input;
    input.set("root", root);
    input.set("module", module_to_json(context.current_module));
    run_record_step(run, rva_member != nullptr ? "module-rva" : "absolute-address",
                    json::Value(std::move(input)), address_output(address), "success",
                    {explanation::explanation_check("module-bounds", in_bounds)}, first_event);
  }
  const json::Value* dereference = root.find("dereference");
  if (dereference != nullptr && dereference->is_bool() && dereference->as_bool()) {
    KELBRIN_TRY(const std::string bytes, record_pointer_decode(context, address));
    const std::uint64_t pointer = little_endian_u64(bytes);
    if (run.explaining()) {
      run_record_step(run, "root-pointer", root_input(root), address_output(pointer),
                      pointer != 0 ? "success" : "failure",
                      {explanation::explanation_check("non-null", pointer != 0)}, first_event);
    }
    if (pointer == 0) return fail(error_code::null_pointer, std::string(msg::root_pointer_null));
    address = pointer;
  }
  if (const json::Value* lookup = root.find("lookup")) {
    std::optional<PointerSource> source;
    if (context.lists.pointer_sources.size() > sources_before)
      source = context.lists.pointer_sources[sources_before];
    KELBRIN_TRY(address, follow_lookup(context, address, *lookup, std::move(source)));
  }
  return address;
}

}  // namespace kelbrin::runtime::evaluation
