#include "legacy/legacy_provenance.h"

#include "core/sha256.h"
#include "json/writer.h"

namespace kelbrin::legacy {

std::string product_from_build_key(const json::Value* build_key) {
  if (build_key == nullptr || !build_key->is_string()) return std::string(default_product);
  const std::string& text = build_key->as_string();
  return text.substr(0, text.find('@'));
}

std::string document_sha256(const json::Value& document) {
  return sha256_hex(json::canonical_json(document));
}

json::Value conversion_record(std::string_view original_schema, const json::Value& document) {
  return json::make_object({{"adapter", legacy_adapter},
                            {"originalDocumentSha256", document_sha256(document)},
                            {"originalSchema", original_schema}});
}

const json::Value* member(const json::Value& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}

const std::string* text_member(const json::Value& value, std::string_view key) {
  const json::Value* found = member(value, key);
  return found != nullptr && found->is_string() ? &found->as_string() : nullptr;
}

bool absent_or_null(const json::Value& value, std::string_view key) {
  const json::Value* found = member(value, key);
  return found == nullptr || found->is_null();
}

}  // namespace kelbrin::legacy
