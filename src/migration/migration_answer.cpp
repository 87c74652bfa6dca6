#include "migration/migration_answer.h"

#include <charconv>
#include <map>
#include <string>
#include <unordered_map>

#include "json/writer.h"
#include "migration/json_reading_internal.h"
#include "migration/step_diagnostics.h"
#include "store/store_errors.h"

namespace kelbrin::migration {
namespace {

constexpr std::string_view receipt_pointer = "receiptPointer";
constexpr std::string_view result_pointer = "resultPointer";
constexpr std::string_view recovery_pointer = "recoveryPointer";
constexpr std::string_view scope_pointer = "scopePointer";
constexpr std::string_view pointer_message = "a pointer of the migration answer names nothing in it: ";

std::string step_result_pointer(const std::string& step_key) {
  return "/data/steps/" + escape_pointer_token(step_key) + "/result";
}

std::string step_key_of(const json::Value& entry) {
  const std::string* recipe = string_member(entry, "recipe");
  const std::string* method = string_member(entry, "method");
  return recipe != nullptr && method != nullptr ? *recipe + ":" + *method : std::string();
}

json::Value* object_member(json::Value& value, std::string_view key) {
  json::Value* found = value.is_object() ? value.as_object().find(key) : nullptr;
  return found != nullptr && found->is_object() ? found : nullptr;
}

// The result's own statement in a remaining entry: its scalar members and
// its recovery (what the entry is read for), the rest by pointer.
json::Value remaining_details(const json::Value& result, const std::string& step_key) {
  json::Object out;
  for (const json::Member& m : result.as_object()) {
    if (m.key == "recovery" || !(m.value.is_object() || m.value.is_array())) out.set(m.key, m.value);
  }
  out.set(std::string(result_pointer), json::Value(step_result_pointer(step_key)));
  return json::Value(std::move(out));
}

json::Value binding_method(const json::Value& result, const std::string& step_key) {
  json::Object out;
  for (const std::string_view key : {"complete", "code", "value"}) {
    if (const json::Value* found = result.find(key)) out.set(std::string(key), *found);
  }
  out.set(std::string(result_pointer), json::Value(step_result_pointer(step_key)));
  return json::Value(std::move(out));
}

// A table of the answer's distinct values of one kind (`data.<name>`):
// each is stated there once and named by its pointer.
class StatedOnce {
 public:
  explicit StatedOnce(std::string name) : name_(std::move(name)) {}
  std::string pointer(json::Value value) {
    std::string text = json::canonical_json(value);
    auto [at, added] = index_.try_emplace(std::move(text), values_.size());
    if (added) values_.push_back(std::move(value));
    return "/data/" + name_ + "/" + std::to_string(at->second);
  }
  void set_into(json::Object& data) {
    if (!values_.empty()) data.set(name_, json::Value(std::move(values_)));
  }

 private:
  std::string name_;
  std::unordered_map<std::string, std::size_t> index_;
  json::Array values_;
};

// Moves the head of `verification` (a receipt with its `methods`) into
// `heads`, and the scope of each of its proofs into `scopes`.
void refer_to_receipt(json::Value& verification, StatedOnce& heads, StatedOnce& scopes) {
  json::Object head;
  json::Object own;
  for (json::Member& m : verification.as_object().mutable_members()) {
    if (m.key == "methods") {
      own.set(m.key, std::move(m.value));
    } else {
      head.set(m.key, std::move(m.value));
    }
  }
  if (json::Value* proofs = own.find("methods"); proofs != nullptr && proofs->is_array()) {
    for (json::Value& proof : proofs->as_array()) {
      json::Value* scope = proof.is_object() ? proof.as_object().find("scope") : nullptr;
      if (scope == nullptr) continue;
      std::string at = scopes.pointer(std::move(*scope));
      proof.as_object().erase("scope");
      proof.as_object().set(std::string(scope_pointer), json::Value(std::move(at)));
    }
  }
  own.set(std::string(receipt_pointer), json::Value(heads.pointer(json::Value(std::move(head)))));
  verification = json::Value(std::move(own));
}

// RFC 6901: the value `pointer` names in `root`; null where it names nothing.
const json::Value* resolve(const json::Value& root, std::string_view pointer) {
  if (pointer.empty()) return &root;
  if (pointer.front() != '/') return nullptr;
  const json::Value* at = &root;
  std::size_t start = 1;
  while (at != nullptr) {
    const std::size_t end = std::min(pointer.find('/', start), pointer.size());
    std::string token;
    for (std::size_t i = start; i < end; ++i) {
      if (pointer[i] == '~' && i + 1 < end && (pointer[i + 1] == '0' || pointer[i + 1] == '1')) {
        token += pointer[++i] == '0' ? '~' : '/';
      } else {
        token += pointer[i];
      }
    }
    if (at->is_object()) {
      at = at->as_object().find(token);
    } else if (at->is_array()) {
      std::size_t index = 0;
      const auto [rest, error] = std::from_chars(token.data(), token.data() + token.size(), index);
      const bool valid = error == std::errc() && rest == token.data() + token.size() && !token.empty() &&
                         (token == "0" || token.front() != '0');
      at = valid && index < at->as_array().size() ? &at->as_array()[index] : nullptr;
    } else {
      at = nullptr;
    }
    if (end == pointer.size()) break;
    start = end + 1;
  }
  return at;
}

// What the `key` pointer member of `holder` names in `root`.
Result<json::Value> named(const json::Value& root, const json::Value& holder, std::string_view key) {
  const std::string* pointer = string_member(holder, key);
  const json::Value* found = pointer != nullptr ? resolve(root, *pointer) : nullptr;
  if (found == nullptr) {
    return fail(store::error_code::operation_invalid,
                std::string(pointer_message) + (pointer != nullptr ? *pointer : std::string(key)));
  }
  return *found;
}

}  // namespace

json::Value migration_answer(json::Value operation) {
  json::Value* data = object_member(operation, "data");
  json::Value* steps = data != nullptr ? object_member(*data, "steps") : nullptr;
  if (steps == nullptr) return operation;
  json::Object& all = data->as_object();

  // A remaining entry and a binding's method are compared with their step's
  // result as stored, before the step itself is made to refer.
  const auto stored_result = [&](const std::string& step_key) -> const json::Value* {
    const json::Value* step = step_key.empty() ? nullptr : steps->as_object().find(step_key);
    const json::Value* result = step != nullptr ? step->find("result") : nullptr;
    return result != nullptr && result->is_object() ? result : nullptr;
  };
  // Where each step's recovery is stated, and the recoveries stated there.
  std::map<std::string, std::string, std::less<>> recovery_homes;
  std::unordered_map<std::string, std::string> recovery_at;
  if (json::Value* remaining = all.find("remaining"); remaining != nullptr && remaining->is_array()) {
    json::Array& entries = remaining->as_array();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::string key = step_key_of(entries[i]);
      const json::Value* result = stored_result(key);
      json::Value* details = entries[i].is_object() ? entries[i].as_object().find("details") : nullptr;
      if (result == nullptr || details == nullptr || !(*details == *result)) continue;
      *details = remaining_details(*result, key);
      if (const json::Value* recovery = details->find("recovery")) {
        const std::string home = "/data/remaining/" + std::to_string(i) + "/details/recovery";
        recovery_homes.try_emplace(key, home);
        recovery_at.try_emplace(json::canonical_json(*recovery), home);
      }
    }
  }
  if (json::Value* bindings = object_member(*data, "bindings")) {
    for (json::Member& binding : bindings->as_object().mutable_members()) {
      json::Value* methods = object_member(binding.value, "methods");
      if (methods == nullptr) continue;
      for (json::Member& method : methods->as_object().mutable_members()) {
        const std::string* recipe = string_member(binding.value, "recipeId");
        const std::string key = (recipe != nullptr ? *recipe : binding.key) + ":" + method.key;
        const json::Value* result = stored_result(key);
        if (result != nullptr && method.value == *result) method.value = binding_method(*result, key);
      }
    }
  }
  if (json::Value* recovery = all.find("recovery"); recovery != nullptr && recovery->is_array()) {
    for (json::Value& entry : recovery->as_array()) {
      const auto home = recovery_at.find(json::canonical_json(entry));
      if (home != recovery_at.end()) {
        entry = json::make_object({{std::string(recovery_pointer), json::Value(home->second)}});
      }
    }
  }
  StatedOnce receipts("receipts");
  StatedOnce scopes("proofScopes");
  for (json::Member& step : steps->as_object().mutable_members()) {
    json::Value* result = object_member(step.value, "result");
    if (result == nullptr) continue;
    json::Object& members = result->as_object();
    if (const auto home = recovery_homes.find(step.key); home != recovery_homes.end() && members.contains("recovery")) {
      members.erase("recovery");
      members.set(std::string(recovery_pointer), json::Value(home->second));
    }
    if (json::Value* verification = object_member(*result, "binaryVerification");
        verification != nullptr && verification->find("methods") != nullptr) {
      refer_to_receipt(*verification, receipts, scopes);
    }
  }
  receipts.set_into(all);
  scopes.set_into(all);
  return operation;
}

Result<json::Value> expand_migration_answer(json::Value answer) {
  json::Value* data = object_member(answer, "data");
  json::Value* steps = data != nullptr ? object_member(*data, "steps") : nullptr;
  if (steps == nullptr) return answer;
  json::Object& all = data->as_object();
  // Steps first: they refer to the remaining list's recoveries, which
  // refer back to the steps' results once expanded.
  for (json::Member& step : steps->as_object().mutable_members()) {
    json::Value* result = object_member(step.value, "result");
    if (result == nullptr) continue;
    if (result->find(recovery_pointer) != nullptr) {
      KELBRIN_TRY(json::Value recovery, named(answer, *result, recovery_pointer));
      result->as_object().erase(recovery_pointer);
      result->as_object().set("recovery", std::move(recovery));
    }
    json::Value* verification = object_member(*result, "binaryVerification");
    if (verification == nullptr || verification->find(receipt_pointer) == nullptr) continue;
    KELBRIN_TRY(json::Value head, named(answer, *verification, receipt_pointer));
    if (!head.is_object()) return fail(store::error_code::operation_invalid, std::string(pointer_message) + "receipt");
    if (json::Value* methods = verification->find("methods"); methods != nullptr && methods->is_array()) {
      for (json::Value& proof : methods->as_array()) {
        if (proof.find(scope_pointer) == nullptr) continue;
        KELBRIN_TRY(json::Value scope, named(answer, proof, scope_pointer));
        proof.as_object().erase(scope_pointer);
        proof.as_object().set("scope", std::move(scope));
      }
      head.as_object().set("methods", std::move(*methods));
    }
    *verification = std::move(head);
  }
  if (json::Value* recovery = all.find("recovery"); recovery != nullptr && recovery->is_array()) {
    for (json::Value& entry : recovery->as_array()) {
      if (entry.find(recovery_pointer) == nullptr) continue;
      KELBRIN_TRY(json::Value stated, named(answer, entry, recovery_pointer));
      entry = std::move(stated);
    }
  }
  const auto expand_result = [&](json::Value& holder) -> Result<void> {
    if (holder.find(result_pointer) == nullptr) return {};
    KELBRIN_TRY(json::Value result, named(answer, holder, result_pointer));
    holder = std::move(result);
    return {};
  };
  if (json::Value* remaining = all.find("remaining"); remaining != nullptr && remaining->is_array()) {
    for (json::Value& entry : remaining->as_array()) {
      if (json::Value* details = object_member(entry, "details")) KELBRIN_CHECK(expand_result(*details));
    }
  }
  if (json::Value* bindings = object_member(*data, "bindings")) {
    for (json::Member& binding : bindings->as_object().mutable_members()) {
      json::Value* methods = object_member(binding.value, "methods");
      if (methods == nullptr) continue;
      for (json::Member& method : methods->as_object().mutable_members()) KELBRIN_CHECK(expand_result(method.value));
    }
  }
  all.erase("receipts");
  all.erase("proofScopes");
  return answer;
}

}  // namespace kelbrin::migration
