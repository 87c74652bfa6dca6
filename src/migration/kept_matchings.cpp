#include "migration/kept_matchings.h"

#include <span>

#include "analysis/verified_digests.h"
#include "core/sha256.h"
#include "migration/json_reading_internal.h"
#include "platform/files.h"
#include "store/asset_store.h"
#include "store/mutation_lock.h"
#include "store/operations.h"
#include "store/store.h"
#include "store/store_files.h"

namespace kelbrin::migration {
namespace {

static_assert(analysis::max_kept_matching_bytes <= store::bounded_json_limit_bytes,
              "a kept matching is read whole by the store's bounded reader");

json::Array* kept_list(store::PersistentOperation& operation) {
  if (!operation.data.is_object()) return nullptr;
  json::Value* list = operation.data.as_object().find(kept_matchings_member);
  return list != nullptr && list->is_array() ? &list->as_array() : nullptr;
}

bool entry_for(const json::Value& entry, std::string_view source, std::string_view target) {
  const std::string* s = string_member(entry, "sourceSha256");
  const std::string* t = string_member(entry, "targetSha256");
  return s != nullptr && t != nullptr && *s == source && *t == target;
}

}  // namespace

std::vector<std::string> kept_matching_hashes(const store::PersistentOperation& operation) {
  std::vector<std::string> out;
  const json::Value* list = store::operation_data_member(operation, kept_matchings_member);
  if (list == nullptr || !list->is_array()) return out;
  for (const json::Value& entry : list->as_array()) {
    if (const std::string* sha = string_member(entry, "sha256")) out.push_back(*sha);
  }
  return out;
}

void OperationMatchingKeep::drop(std::string_view sha256) {
  if (json::Array* list = kept_list(operation_)) {
    std::erase_if(*list, [&](const json::Value& entry) {
      const std::string* sha = string_member(entry, "sha256");
      return sha == nullptr || *sha == sha256;
    });
  }
  std::erase_if(operation_.assets,
                [&](const AssetRef& ref) { return ref.sha256 == sha256 && ref.kind == kept_matching_kind; });
}

void OperationMatchingKeep::drop_unproven() {
  const json::Array* list = kept_list(operation_);
  if (list == nullptr) return;
  std::vector<std::string> unproven;
  for (const json::Value& entry : *list) {
    const std::string* sha = string_member(entry, "sha256");
    const json::Value* bytes = entry.find("bytes");
    if (sha == nullptr || bytes == nullptr || !bytes->is_u64() ||
        !store::verify_stored_asset(store_, *sha, bytes->as_u64(), digests_)) {
      unproven.push_back(sha != nullptr ? *sha : std::string());
    }
  }
  for (const std::string& sha : unproven) {
    drop(sha);
    ++counts_.refused;
  }
}

std::optional<analysis::BuildMatching> OperationMatchingKeep::recall(std::string_view source_sha256,
                                                                     std::string_view target_sha256) {
  const json::Array* list = kept_list(operation_);
  if (list == nullptr) return std::nullopt;
  const auto found =
      std::ranges::find_if(*list, [&](const json::Value& e) { return entry_for(e, source_sha256, target_sha256); });
  if (found == list->end()) return std::nullopt;
  const std::string* sha = string_member(*found, "sha256");
  const std::string name = sha != nullptr ? *sha : std::string();
  // Read once, hashed and decoded from the same bytes.
  Result<analysis::BuildMatching> read = [&]() -> Result<analysis::BuildMatching> {
    KELBRIN_TRY(std::string path, store::asset_path(store_, name));
    KELBRIN_TRY(std::string bytes, store::read_bounded_file(path));
    if (sha256_hex(bytes) != name) {
      return fail(analysis::kept_matching_error::invalid, "the kept matching's bytes are not those of its name");
    }
    const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return analysis::decode_kept_matching(view, source_sha256, target_sha256);
  }();
  if (!read) {
    drop(name);
    ++counts_.refused;
    return std::nullopt;
  }
  ++counts_.read;
  return std::move(*read);
}

Result<void> OperationMatchingKeep::write_kept(const std::string& sha256, const std::string& bytes) {
  KELBRIN_TRY(std::string path, store::asset_path(store_, sha256));
  KELBRIN_TRY(store::MutationLock lock, store::MutationLock::acquire(store_));
  KELBRIN_TRY(auto present, platform::file_attributes(path, platform::LinkMode::no_follow));
  if (present && store::verify_stored_asset(store_, sha256, bytes.size(), digests_)) return {};
  if (!present) KELBRIN_CHECK(store::check_asset_budget(store_, bytes.size()));
  // A file under this name that does not hold these bytes is damaged: the
  // bytes its name stands for replace it.
  return store::write_immutable_file(path, bytes,
                                     present ? store::WriteMode::replaceable : store::WriteMode::immutable);
}

void OperationMatchingKeep::keep(std::string_view source_sha256, std::string_view target_sha256,
                                 const analysis::BuildMatching& matching) {
  ++counts_.built;
  const std::string bytes = analysis::encode_kept_matching(matching, source_sha256, target_sha256);
  if (bytes.size() > analysis::max_kept_matching_bytes) {
    ++counts_.unkept;
    return;
  }
  const std::string sha = sha256_hex(bytes);
  if (!write_kept(sha, bytes)) {
    ++counts_.unkept;
    return;
  }
  if (!operation_.data.is_object()) operation_.data = json::Value(json::Object());
  json::Object& data = operation_.data.as_object();
  json::Value* list = data.find(kept_matchings_member);
  if (list == nullptr || !list->is_array()) list = &data.set(std::string(kept_matchings_member), json::Value(json::Array()));
  std::erase_if(list->as_array(), [&](const json::Value& e) { return entry_for(e, source_sha256, target_sha256); });
  list->as_array().push_back(json::make_object({{"sourceSha256", json::Value(std::string(source_sha256))},
                                                {"targetSha256", json::Value(std::string(target_sha256))},
                                                {"sha256", json::Value(sha)},
                                                {"bytes", json::Value(static_cast<std::uint64_t>(bytes.size()))}}));
  store::append_unique_asset_refs(operation_.assets,
                                  {AssetRef{sha, bytes.size(), std::string(kept_matching_kind), std::nullopt, {}}});
  changed_ = true;
}

bool OperationMatchingKeep::take_changed() { return std::exchange(changed_, false); }

}  // namespace kelbrin::migration
