#include "store/legacy_source_identity.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "json/identity_records.h"

namespace kelbrin::store {
namespace {

namespace msg {
constexpr std::string_view mismatch =
    "format import cannot rebind declared source identity to another executable or build";
constexpr std::string_view next_action =
    "Import with the declared source build and full source binary, then use recipe migration for a different "
    "target; do not change the import label.";
}  // namespace msg

/// One place that may declare a build identity; `value` null when a step
/// of the way is missing.
struct Candidate {
  std::string pointer;
  const json::Value* value;
};

const json::Value null_value;

const json::Value* member_of(const json::Value* value, std::string_view key) {
  if (value == nullptr || !value->is_object()) return &null_value;
  const json::Value* member = value->find(key);
  return member != nullptr ? member : &null_value;
}

std::optional<std::string_view> nonempty_text(const json::Value* value) {
  if (value == nullptr || !value->is_string() || value->as_string().empty()) return std::nullopt;
  return std::string_view(value->as_string());
}

/// The text a candidate declares for `field`, if any.
std::optional<std::string_view> declared(const json::Value* value, std::string_view field) {
  if (value == nullptr || !value->is_object()) return std::nullopt;
  const json::Value* direct = value->find(field);
  if (direct != nullptr && direct->is_string()) return nonempty_text(direct);
  if (field == "executableSha256") {
    const json::Value* executable = value->find("executable");
    if (executable != nullptr && executable->is_object()) return nonempty_text(executable->find("sha256"));
  }
  return std::nullopt;
}

/// Whether a candidate of the recipe itself states its build: a build key
/// or an executable digest (product alone does not count).
bool declares_build(const json::Value* value) {
  if (declared(value, "buildKey") || declared(value, "executableSha256")) return true;
  if (value == nullptr || !value->is_object()) return false;
  const json::Value* executable = value->find("executable");
  return executable != nullptr && executable->is_object() && nonempty_text(executable->find("sha256"));
}

void add_document_candidates(std::vector<Candidate>& out, std::string_view prefix, const json::Value* document) {
  const std::string base(prefix);
  out.push_back({base, document});
  out.push_back({base + "/identity", member_of(document, "identity")});
  out.push_back({base + "/build", member_of(document, "build")});
  const json::Value* source = member_of(document, "source");
  out.push_back({base + "/source", source});
  out.push_back({base + "/source/identity", member_of(source, "identity")});
}

std::string_view requested_field(const BuildIdentity& requested, std::string_view field) {
  if (field == "buildKey") return requested.buildKey;
  if (field == "executableSha256") return requested.executableSha256;
  return requested.product;
}

}  // namespace

Result<void> check_legacy_source_identity(const json::Value& input, const RecipeDocument& recipe,
                                          const BuildIdentity& requested) {
  std::vector<Candidate> own;
  own.push_back({"/reader/profile", member_of(&recipe.reader, "profile")});
  for (const json::Value& method : recipe.methods) {
    own.push_back({"/methods/source/identity", member_of(member_of(&method, "source"), "identity")});
  }
  bool recipe_declares = false;
  for (const Candidate& candidate : own) {
    if (declares_build(candidate.value)) {
      recipe_declares = true;
      break;
    }
  }

  std::vector<Candidate> candidates;
  add_document_candidates(candidates, "/input", &input);
  candidates.insert(candidates.end(), own.begin(), own.end());
  if (!recipe_declares) {
    auto original = recipe.metadata.find("legacyOriginal");
    add_document_candidates(candidates, "/metadata/legacyOriginal",
                            original != recipe.metadata.end() ? &original->second : &null_value);
  }

  constexpr std::array<std::string_view, 3> fields{"buildKey", "executableSha256", "product"};
  for (const Candidate& candidate : candidates) {
    for (std::string_view field : fields) {
      std::optional<std::string_view> text = declared(candidate.value, field);
      if (!text) continue;
      std::string_view wanted = requested_field(requested, field);
      if (*text == wanted) continue;
      json::Object details;
      details.set("instancePointer", json::Value(candidate.pointer + "/" + std::string(field)));
      details.set("sourceValue", json::Value(*text));
      details.set("requestedValue", json::Value(wanted));
      details.set("requestedIdentity", json::build_identity_to_json(requested));
      details.set("nextAction", json::Value(msg::next_action));
      return fail(error_with_details(new_error(error_code::source_build_identity_mismatch, std::string(msg::mismatch)),
                                     json::Value(std::move(details))));
    }
  }
  return {};
}

}  // namespace kelbrin::store
