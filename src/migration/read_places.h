// The places a recipe's reader reads, evaluated on the source and on the
// target build.
//
// Every read of the reader (a field's value, each pointer it loads on the
// way, a struct member, an array, a list's link, a bounded program's reads
// and decodes, a lookup's entries) is placed on both builds as an object,
// a start in it and a width. An object is written in one canonical form
// however the reader reaches it: a module, an absolute address, or what an
// 8-byte slot of another placed read holds, and from there any operation
// the reader applies. A chain of loads, a selector that reads the same
// pointer, two roots bound to one method and one selector written twice all
// give the same object. Numbers that are answers of the recipe's methods
// take their source value on the source build and their answer on the
// target; an offset whose value is not known on a build (an unanswered
// method, a run-time parameter) becomes part of the object, so reads are
// only compared where the same unknown stands in both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "json/value.h"
#include "store/recipe_document.h"

namespace kelbrin::migration {

/// Index of a build in the per-build members of `ReadPlace`.
inline constexpr std::size_t source_build = 0;
inline constexpr std::size_t target_build = 1;

/// One read of the reader on both builds. Starts are signed: a field
/// displacement may be negative.
struct ReadPlace {
  /// Where the reader reads, as a path in the recipe ("/reader/profile/
  /// fields/hp/pointerChain/0"), or the method of an unused answer.
  std::string label;
  /// "rva:<module>" for reads in a module image, "address" for absolute
  /// addresses, "field" for every object the reader loads or computes.
  std::string space;
  /// The object on each build; empty for an answer the reader does not
  /// use, which is compared with every read of its space.
  std::array<std::string, 2> object;
  std::array<__int128, 2> start{};
  std::array<std::uint64_t, 2> width{1, 1};
  /// The methods whose answers place the read in its object, sorted.
  std::vector<std::string> methods;
};

/// Every read of the recipe's reader (deduplicated), then each complete
/// answer of a place kind (module RVA, pointer slot, field offset, runtime
/// address) the reader does not use. `results` maps method ids to step
/// results; an answer counts when it is complete and its method has a
/// source value.
std::vector<ReadPlace> read_places(const store::RecipeDocument& recipe,
                                   const json::Object& results);

}  // namespace kelbrin::migration
