#include "migration/source_references.h"

#include <optional>

#include "platform/files.h"
#include "store/asset_refs.h"

namespace kelbrin::migration {
namespace {

/// What a description tells its reader to do with the reference.
constexpr std::string_view source_reference_use =
    "inspect the retained source evidence and its input references; this is not automatically an "
    "analysis "
    "manifest";

std::string_view entry_text(const json::Object& entry, std::string_view key) {
  const json::Value* value = entry.find(key);
  return value != nullptr && value->is_string() ? std::string_view(value->as_string())
                                                : std::string_view();
}

/// Walks the entries of one method, one description per step.
class SourceReferenceCursor {
 public:
  SourceReferenceCursor(const store::Store& store, std::string_view method_id,
                        const json::Value& sources)
      : store_(store),
        method_id_(method_id),
        entries_(sources.is_array() ? &sources.as_array() : nullptr) {}

  /// The description of the next entry of the method; none at the end.
  std::optional<json::Value> next() {
    while (entries_ != nullptr && position_ < entries_->size()) {
      const json::Value& entry = (*entries_)[position_++];
      if (belongs_to_method(entry)) return describe(entry);
    }
    return std::nullopt;
  }

 private:
  bool belongs_to_method(const json::Value& entry) const {
    if (!entry.is_object()) return false;
    const json::Value* id = entry.as_object().find("methodId");
    return id != nullptr && id->is_string() && id->as_string() == method_id_;
  }

  json::Value describe(const json::Value& entry) const {
    const json::Object& fields = entry.as_object();
    const auto retained = store::asset_path(store_, entry_text(fields, "sha256"));
    json::Object description;
    description.set("reference", entry);
    description.set("fileExists",
                    json::Value(platform::names_regular_file(entry_text(fields, "source"))));
    description.set("retainedHashExists",
                    json::Value(retained && platform::names_regular_file(*retained)));
    description.set("use", json::Value(std::string(source_reference_use)));
    return json::Value(std::move(description));
  }

  const store::Store& store_;
  std::string_view method_id_;
  const json::Array* entries_;
  std::size_t position_ = 0;
};

}  // namespace

json::Array describe_source_references(const store::Store& store, std::string_view method_id,
                                       const json::Value& sources) {
  json::Array descriptions;
  SourceReferenceCursor cursor(store, method_id, sources);
  while (std::optional<json::Value> description = cursor.next())
    descriptions.push_back(std::move(*description));
  return descriptions;
}

}  // namespace kelbrin::migration
