// Forward declarations of the record engine, for headers that only name
// descriptors and readers (the engine itself is record.h).
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>

#include "json/reader.h"

namespace kelbrin::json {

template <class T>
class Record;
template <class V>
class TaggedUnion;
class RecordBase;
class UnionBase;
struct TextForm;

/// A reader's value or its one refusal (a JsonError without position).
template <class T>
using ReadResult = std::expected<T, JsonError>;
using ReadStatus = std::expected<void, JsonError>;

/// Text keys to values, ordered by the bytes of the keys (the map codec's type).
template <class V>
using TextMap = std::map<std::string, V, std::less<>>;

}  // namespace kelbrin::json
