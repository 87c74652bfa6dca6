// Loading a profile: the complete check of a "kelbrin.profile.v2" document
// and its compiled form.
//
// A profile names the fields to read from the held process, how to reach
// each one (root, pointer chain, table lookups), how to check it (guards)
// and how to decode it (layouts), plus declared parameters and named
// types. Every command that runs, explains, validates, subsets or converts
// a profile loads it first; loading reads no memory and writes nothing.
// Checks run in a fixed order over keys in ascending byte order and stop at
// the first fault, so the fault reported is always the same one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::runtime::profile {

inline constexpr std::string_view profile_schema = "kelbrin.profile.v2";
/// Bytes of a profile's canonical JSON; larger documents are refused
/// before any compilation work (16 MiB).
inline constexpr std::size_t max_profile_bytes = 16777216;
/// Steps of one field's pointer chain (the catalog's limit as well).
inline constexpr std::size_t max_chain_steps = 64;
/// Guards of one field (the catalog's limit as well).
inline constexpr std::size_t max_field_guards = 64;
/// Bytes of a "bytes" parameter and of a stable guard's watched span.
inline constexpr std::uint64_t max_parameter_bytes = 64;

/// The checked form of a profile, made only by `load_profile`.
struct CompiledProfile {
  /// The document as given, with each non-derived field's `layout`
  /// replaced by (or given) its expanded layout.
  json::Value document;
  /// Every field name, each after the fields its `derive` refers to.
  std::vector<std::string> field_order;
  /// SHA-256 of the canonical JSON of the document exactly as given.
  std::string profile_sha256;
};

/// Checks and compiles a profile document; the first fault is the error.
Result<CompiledProfile> load_profile(json::Value document);

}  // namespace kelbrin::runtime::profile
