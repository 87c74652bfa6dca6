// Indented store files written member by member, in a record's declaration
// order, straight from the typed record (layout: record_text_writer.h).
// Store files are compared byte for byte when written again, so these bytes
// are part of the format. The document writer opens the top-level object,
// writes its members, and closes it; no line feed follows the final brace.
// A declared record can be written whole with `to_store_text` (record.h);
// these pieces serve the writers that lay out a document by hand.
//
//   StoreTextWriter w;
//   w.open_object();
//   MemberState s = MemberState::first;
//   write_pretty_entry_u64(w, s, "createdAt", 1700000000000);
//   write_pretty_entry_asset_refs(w, s, manifest.assets);
//   w.close_object();
//   std::string text = std::move(w).take();
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/identity_records.h"
#include "json/record_text_writer.h"
#include "json/value.h"

namespace kelbrin::json {

/// Member `assets`: an array of asset references, each an object with
/// `sha256`, `bytes`, `kind`, `path` (left out when absent) and
/// `dependencies`, in that order.
void write_pretty_entry_asset_refs(StoreTextWriter& w, MemberState& state,
                                   std::span<const AssetRef> assets);
/// A member holding a text, or null when absent; keys of exactly four bytes.
void write_pretty_entry_opt_str(StoreTextWriter& w, MemberState& state, const char (&key)[5],
                                const std::optional<std::string>& value);
void write_pretty_entry_value(StoreTextWriter& w, MemberState& state, std::string_view key,
                              const Value& value);
void write_pretty_entry_u64(StoreTextWriter& w, MemberState& state, std::string_view key,
                            std::uint64_t value);
/// A member holding a text.
void write_pretty_entry_str(StoreTextWriter& w, MemberState& state, std::string_view key,
                            std::string_view value);

}  // namespace kelbrin::json
