/*
 * Appends single members, and one array of asset objects, to an object the caller has already
 * opened on the writer. Every function here begins its member through the shared `MemberState` and
 * then writes the value, so members come out in call order and all members of one object must be
 * given the same state.
 */
#include "json/store_writer.h"

namespace kelbrin::json {

void write_pretty_entry_asset_refs(StoreTextWriter& w, MemberState& state,
                                   std::span<const AssetRef> assets) {
  w.begin_member(state, "assets");
  w.open_array();
  bool first = true;
  for (const AssetRef& asset : assets) {
    w.begin_element(first);
    w.open_object();
    // Members of an asset object are tracked apart from those of the object around it.
    MemberState s = MemberState::first;
    write_pretty_entry_str(w, s, "sha256", asset.sha256);
    write_pretty_entry_u64(w, s, "bytes", asset.bytes);
    write_pretty_entry_str(w, s, "kind", asset.kind);
    // The test is needed here because the callee writes null for an absent text instead of leaving
    // the member out.
    if (asset.path) write_pretty_entry_opt_str(w, s, "path", asset.path);
    w.begin_member(s, "dependencies");
    w.open_array();
    bool first_dependency = true;
    for (const std::string& dependency : asset.dependencies) {
      w.begin_element(first_dependency);
      w.write_string(dependency);
    }
    w.close_array();
    w.close_object();
  }
  w.close_array();
}

void write_pretty_entry_opt_str(StoreTextWriter& w, MemberState& state, const char (&key)[5],
                                const std::optional<std::string>& value) {
  // Drops the literal's closing zero: "path" fills five chars, of which four are the key.
  w.begin_member(state, std::string_view(key, 4));
  if (value) {
    w.write_string(*value);
  } else {
    w.write_null();
  }
}

void write_pretty_entry_value(StoreTextWriter& w, MemberState& state, std::string_view key,
                              const Value& value) {
  w.begin_member(state, key);
  w.write_value(value);
}

void write_pretty_entry_u64(StoreTextWriter& w, MemberState& state, std::string_view key,
                            std::uint64_t value) {
  w.begin_member(state, key);
  w.write_u64(value);
}

void write_pretty_entry_str(StoreTextWriter& w, MemberState& state, std::string_view key,
                            std::string_view value) {
  w.begin_member(state, key);
  w.write_string(value);
}

}  // namespace kelbrin::json
