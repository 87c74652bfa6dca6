// A record's text streamed while its longest members are still being made.
//
// An answer that runs to hundreds of megabytes (every instruction of a
// large module) is not held whole: the record holds its small members, and
// the caller writes the long ones element by element as it makes them,
// through the writer, which hands its text to a sink a chunk at a time.
// The bytes are those of the whole record written in the same form: the
// caller's members take the place of the fields of their keys (or, for a key
// no field has, their own place in key order), and the writer lays out
// what they write as it lays out every member.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "json/reader.h"
#include "json/record.h"
#include "json/record_text_writer.h"

namespace kelbrin::json {

/// A member the caller writes: it calls `begin_member(state, key)` and
/// writes the value, or writes nothing to leave the member out. It returns
/// false when it could not make the member (its reason is the caller's to
/// keep): the record then ends there, unfinished.
struct CallerMember {
  std::string_view key;
  std::function<bool(StoreTextWriter&, MemberState&, WriteFailure&)> write;
  /// The record's field of this key never refuses to be written (no path,
  /// no codec that fails): the check before the first byte skips it rather
  /// than write a long list twice.
  bool field_never_refused = false;
};

/// The record as an object, its members in the writer's order, with the
/// caller's members in place of the fields of their keys; a caller's key
/// that no field has goes at its place in key order (declaration order:
/// after the fields). False when a caller's member could not be made.
bool write_record_text_with(const RecordBase& record, const void* value, StoreTextWriter& w,
                            WriteFailure& failure, std::span<const CallerMember> members);

/// The record written in `form` to `sink` as above, handed on whenever the
/// writer holds `chunk_bytes`. The record's own members are first written
/// to nowhere (but those `field_never_refused`), so that a refusal among
/// them (a path with no UTF-8 form) comes before the first byte reaches the
/// sink; a refusal among the
/// caller's members may come after a part was handed on. When a caller's
/// member could not be made, nothing more reaches the sink (not the rest
/// of the record, nor what the writer held), and no error is returned.
std::optional<JsonError> stream_record_text(const RecordBase& record, const void* value,
                                            const TextForm& form, TextSink& sink,
                                            std::span<const CallerMember> members,
                                            std::size_t chunk_bytes);

template <class T>
std::optional<JsonError> stream_record_text(const Record<T>& record, const T& value,
                                            const TextForm& form, TextSink& sink,
                                            std::span<const CallerMember> members,
                                            std::size_t chunk_bytes) {
  return stream_record_text(static_cast<const RecordBase&>(record), &value, form, sink, members,
                            chunk_bytes);
}

}  // namespace kelbrin::json
