#include "migration/external_value_use.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/locator/locator_loader.h"
#include "analysis/locator/method_parameters.h"
#include "core/unsigned_integer.h"
#include "json/record.h"
#include "migration/migration_errors.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/profile/field_roots.h"
#include "runtime/profile/layouts.h"
#include "store/operations.h"
#include "store/recipe_manifest.h"

namespace kelbrin::migration {
namespace {

namespace use_text_of = external_value_text;

/// Alignment of an element the reader reaches through a pointer.
constexpr std::uint64_t reached_pointer_alignment = 8;

const json::Value* use_member(const json::Value& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}

const std::string* use_text(const json::Value* value) {
  return value != nullptr && value->is_string() ? &value->as_string() : nullptr;
}

bool is_hex_number_text(std::string_view text, bool allow_minus) {
  if (allow_minus && text.starts_with('-')) text.remove_prefix(1);
  if (!text.starts_with("0x") || text.size() < 3 || text.size() > 18) return false;
  return std::ranges::all_of(text.substr(2), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

Error unusable_value(std::string_view reason, const std::string& value, json::Object extra = {}) {
  json::Object details;
  details.set("member", "/value/value");
  details.set("value", value);
  for (json::Member& m : extra) details.set(m.key, std::move(m.value));
  details.set("nextAction", use_text_of::next_action);
  return error_with_details(new_error(external_value_unusable, std::string(reason)),
                            json::Value(std::move(details)));
}

std::string use_pointer_token(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

/// Where the recipe's reader steps by the method's value.
struct StrideUse {
  std::string path;
  std::uint64_t bound = runtime::profile::max_layout_span;
  std::uint64_t alignment = 1;
};

// Whether `value` is a reference to `method`: its own id, or a parameter
// the recipe declares for it.
bool refers_to_method(const store::RecipeDocument& recipe, const json::Value& value, const std::string& method) {
  const std::string* name = use_text(use_member(value, analysis::parameter_reference_key));
  if (name == nullptr) return false;
  if (const json::Value* declared = use_member(recipe.parameters, *name)) {
    const std::string* declared_method = use_text(use_member(*declared, "method"));
    return declared_method != nullptr && *declared_method == method;
  }
  return *name == method;
}

// Every place of the recipe's profile whose `stride` is the method's value.
std::vector<StrideUse> stride_uses(const store::RecipeDocument& recipe, const std::string& method) {
  std::vector<StrideUse> uses;
  const json::Value* profile = use_member(recipe.reader, "profile");
  if (profile == nullptr) return uses;
  const json::Value* types = use_member(*profile, "types");
  std::vector<std::pair<const json::Value*, std::string>> pending{{profile, "/reader/profile"}};
  while (!pending.empty()) {
    auto [value, path] = std::move(pending.back());
    pending.pop_back();
    if (value->is_array()) {
      const json::Array& items = value->as_array();
      for (std::size_t i = 0; i < items.size(); ++i) pending.emplace_back(&items[i], path + "/" + std::to_string(i));
      continue;
    }
    if (!value->is_object()) continue;
    if (const json::Value* stride = value->find("stride"); stride != nullptr && refers_to_method(recipe, *stride, method)) {
      StrideUse use{path + "/stride"};
      if (const json::Value* item = value->find("item")) {
        use.alignment = layout_alignment(*item, types);
      } else if (value->find("valueOffset") != nullptr || value->find("entryKeyOffset") != nullptr) {
        use.bound = runtime::profile::max_lookup_stride;
      }
      uses.push_back(std::move(use));
    }
    for (const json::Member& m : value->as_object()) pending.emplace_back(&m.value, path + "/" + use_pointer_token(m.key));
  }
  return uses;
}

const std::string* requested_method_id(const json::Value& request) {
  const json::Value* method = use_member(request, "method");
  return method != nullptr ? use_text(use_member(*method, "id")) : nullptr;
}

// The recipe of the migration that made the request, when the store
// holds it; none otherwise (the value is then checked on its own).
std::optional<store::RecipeDocument> asking_recipe_document(const store::Store& store, const json::Value& request) {
  const std::string* operation_id = use_text(use_member(request, "operationId"));
  const std::string* step = use_text(use_member(request, "step"));
  const std::string* method = requested_method_id(request);
  if (operation_id == nullptr || step == nullptr || method == nullptr) return std::nullopt;
  if (!step->ends_with(":" + *method)) return std::nullopt;
  const std::string recipe_id = step->substr(0, step->size() - method->size() - 1);
  Result<store::PersistentOperation> operation = store::read_operation(store, *operation_id);
  if (!operation || operation->kind != migration_kind) return std::nullopt;
  const json::Value* recipes = use_member(operation->data, "recipes");
  if (recipes == nullptr || !recipes->is_array()) return std::nullopt;
  for (const json::Value& entry : recipes->as_array()) {
    auto manifest = json::read(store::recipe_manifest_record(), entry);
    if (manifest && manifest->recipe.id == recipe_id) return std::move(manifest->recipe);
  }
  return std::nullopt;
}

Result<void> check_stride_use(const store::Store& store, const json::Value& request, const std::string& text,
                          std::uint64_t stride) {
  if (stride == 0) return fail(unusable_value(use_text_of::stride_zero, text));
  std::vector<StrideUse> uses;
  if (std::optional<store::RecipeDocument> recipe = asking_recipe_document(store, request)) {
    uses = stride_uses(*recipe, *requested_method_id(request));
  }
  if (uses.empty()) uses.push_back(StrideUse{});
  for (const StrideUse& use : uses) {
    json::Object where;
    if (!use.path.empty()) where.set("path", use.path);
    if (stride > use.bound) {
      where.set("bound", use.bound);
      return fail(unusable_value(use_text_of::stride_too_large, text, std::move(where)));
    }
    if (stride % use.alignment != 0) {
      where.set("alignment", use.alignment);
      return fail(unusable_value(use_text_of::stride_unaligned, text, std::move(where)));
    }
  }
  return {};
}

}  // namespace

std::uint64_t layout_alignment(const json::Value& layout, const json::Value* types) {
  const json::Value* at = &layout;
  std::uint64_t alignment = 1;
  std::vector<std::pair<const json::Value*, std::size_t>> pending{{at, 0}};
  while (!pending.empty()) {
    auto [value, depth] = pending.back();
    pending.pop_back();
    if (depth > max_alignment_depth || !value->is_object()) continue;
    if (const std::string* ref = use_text(value->find("ref"))) {
      if (const json::Value* named = types != nullptr ? use_member(*types, *ref) : nullptr) {
        pending.emplace_back(named, depth + 1);
      }
      continue;
    }
    const std::string kind = runtime::profile::layout_kind(*value);
    if (kind == "scalar") {
      const std::string* type = use_text(value->find("type"));
      const std::uint64_t width =
          runtime::scalar_type_width(type != nullptr ? std::string_view(*type) : "pointer").value_or(1);
      if (width != 0 && (width & (width - 1)) == 0) alignment = std::max(alignment, width);
    } else if (kind == "struct") {
      if (const json::Value* fields = value->find("fields"); fields != nullptr && fields->is_object()) {
        for (const json::Member& m : fields->as_object()) {
          const json::Value* inner = use_member(m.value, "layout");
          pending.emplace_back(inner != nullptr ? inner : &m.value, depth + 1);
        }
      }
    } else if (kind == "array") {
      if (const json::Value* item = value->find("item")) pending.emplace_back(item, depth + 1);
    } else {
      alignment = std::max(alignment, reached_pointer_alignment);
    }
  }
  return alignment;
}

Result<void> check_external_value_use(const store::Store& store, const json::Value& request,
                                      const json::Value& result) {
  const json::Value* value = use_member(result, "value");
  const std::string* number = use_text(value != nullptr ? use_member(*value, "value") : nullptr);
  if (number == nullptr) return {};
  const json::Value* is_signed = use_member(*value, "signed");
  const bool signed_value = is_signed != nullptr && is_signed->is_bool() && is_signed->as_bool();
  if (!is_hex_number_text(*number, signed_value)) {
    return fail(unusable_value(signed_value ? use_text_of::signed_hex_required : use_text_of::hex_required, *number));
  }
  const json::Value* output = use_member(request, "output");
  const std::string* kind = use_text(output != nullptr ? use_member(*output, "kind") : nullptr);
  if (kind == nullptr || analysis::canonical_output_kind(*kind) != "stride" || signed_value) return {};
  KELBRIN_TRY(std::uint64_t stride, parse_unsigned(json::Value(*number)));
  return check_stride_use(store, request, *number, stride);
}

}  // namespace kelbrin::migration
