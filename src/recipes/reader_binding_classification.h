// Static classification of the address inputs of a profile reader: every
// `address` member (a fixed absolute address or a formal reference), every
// `rva` member (a module RVA) and every other `$value` reference the reader
// substitutes (a pointer chain's offset, for one), every literal offset
// the reader reads through (a pointer-chain step's, a struct member's, a
// lookup's: a number of the source build that no migration re-locates), how each is
// bound to the recipe's parameters and methods, and whether it keeps the
// reader from running on a target build. Nothing is executed and no memory is read. The record
// keys are read by the migration's recovery report, so they are exact.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/build_identity.h"
#include "json/value.h"
#include "store/recipe_document.h"

namespace kelbrin::recipes {

/// Deepest level of a reader that is inspected (the reader itself is level
/// 0); a value below it is reported as READER_DEPTH_LIMIT and blocks, so a
/// hostile nesting cannot exhaust the stack nor pass unseen.
inline constexpr std::uint64_t max_reader_binding_depth = 128;

namespace binding_reason {
inline constexpr std::string_view formal_reader = "FORMAL_READER_BINDING";
inline constexpr std::string_view formal_unresolved = "FORMAL_PARAMETER_UNRESOLVED";
inline constexpr std::string_view fixed_rva = "FIXED_RVA_REMAINS_SOURCE_BUILD_INPUT";
inline constexpr std::string_view fixed_va = "FIXED_VA_HAS_NO_PROCESS_SCOPE_PROOF";
inline constexpr std::string_view literal_offset = "LITERAL_OFFSET_REMAINS_SOURCE_BUILD_INPUT";
inline constexpr std::string_view literal_stride = "LITERAL_STRIDE_REMAINS_SOURCE_BUILD_INPUT";
inline constexpr std::string_view literal_element_size = "LITERAL_ELEMENT_SIZE_REMAINS_SOURCE_BUILD_INPUT";
inline constexpr std::string_view literal_entry_size = "LITERAL_ENTRY_SIZE_REMAINS_SOURCE_BUILD_INPUT";
inline constexpr std::string_view depth_limit = "READER_DEPTH_LIMIT";
/// Formally bound to a method whose answer on the target was withdrawn.
inline constexpr std::string_view answer_unverified = "TARGET_ANSWER_UNVERIFIED";
inline constexpr std::string_view formal_locator = "FORMAL_LOCATOR_BINDING";
inline constexpr std::string_view method_undeclared = "METHOD_UNDECLARED";
inline constexpr std::string_view fixed_bound = "FIXED_VALUE_BOUND_TO_EXACT_TARGET";
inline constexpr std::string_view fixed_unbound = "FIXED_PARAMETER_HAS_NO_TARGET_LOCATOR";
inline constexpr std::string_view direct_method = "DIRECT_METHOD_BINDING";
inline constexpr std::string_view parameter_undeclared = "PARAMETER_UNDECLARED";
}  // namespace binding_reason

/// What to do about an offset of 0 the reader implies without writing it
/// (the `nextAction` of its record): where to write it as a reference.
namespace binding_text {
inline constexpr std::string_view implied_read_offset_next =
    "The field is read at the pointer itself, an offset of 0 written nowhere: append the pointer-chain step "
    "{\"offset\": {\"$value\": \"<name>\"}, \"dereference\": false} at this path, with <name> a method that "
    "locates the field's offset on each build (an external step where no instruction carries it) or a fixed "
    "parameter of the target build, then save the recipe and migrate that revision.";
inline constexpr std::string_view implied_step_offset_next =
    "The step loads the pointer at the address itself, an offset of 0 written nowhere: give it "
    "\"offset\": {\"$value\": \"<name>\"}, with <name> a method that locates the offset on each build or a "
    "fixed parameter of the target build, then save the recipe and migrate that revision.";
inline constexpr std::string_view implied_element_size_next =
    "The array steps from item to item by its item's size, a number of the source build written nowhere: give "
    "the array \"stride\": {\"$value\": \"<name>\"}, with <name> a method whose output kind is \"stride\" or "
    "\"size\" (an anchor on the instruction that scales the index, or an external step) or a fixed parameter "
    "of the target build, then save the recipe and migrate that revision.";
inline constexpr std::string_view implied_program_offset_next =
    "The program reads at a pointer it loaded itself, an offset of 0 written nowhere: write the address as "
    "{\"op\": \"add\", \"operands\": [<the address>, {\"offset\": {\"$value\": \"<name>\"}}]}, with <name> a "
    "method that locates the offset on each build or a fixed parameter of the target build, then save the recipe "
    "and migrate that revision.";
inline constexpr std::string_view implied_decode_offset_next =
    "The program takes a value out of bytes it read at an offset of 0 written nowhere: give the decode or slice "
    "\"offset\": {\"$value\": \"<name>\"}, with <name> a method that locates the offset on each build or a fixed "
    "parameter of the target build, then save the recipe and migrate that revision.";
inline constexpr std::string_view implied_next_offset_next =
    "Each node's link is read at offset 8, the default where no \"nextOffset\" is written, a number of the "
    "source build: give the list or walk step \"nextOffset\": {\"$value\": \"<name>\"}, with <name> a method "
    "that locates the link's offset on each build or a fixed parameter of the target build, then save the "
    "recipe and migrate that revision.";
}  // namespace binding_text

/// The `kind` of an address-input record.
namespace input_kind {
inline constexpr std::string_view absolute_address = "absolute-address";
inline constexpr std::string_view module_rva = "module-rva";
inline constexpr std::string_view parameter_reference = "parameter-reference";
inline constexpr std::string_view literal_offset = "literal-offset";
/// An array's written `stride`.
inline constexpr std::string_view literal_stride = "literal-stride";
/// The size of an array's item where no stride is written: the item's
/// written `size`, or the span of its layout (implied).
inline constexpr std::string_view literal_element_size = "literal-element-size";
/// A lookup table's `stride`, the size of one entry.
inline constexpr std::string_view literal_entry_size = "literal-entry-size";
}  // namespace input_kind

/// The state of one walk over a reader.
struct ReaderBindingWalk {
  json::Array inputs;  // address-input records in walk order
  const store::RecipeDocument& recipe;
  const BuildIdentity& source;
  const BuildIdentity& target;
  bool inspection_complete = true;
  /// Methods whose target answers are unverified: an input bound to one
  /// blocks the reader. Null for none.
  const std::set<std::string, std::less<>>* unverified_methods = nullptr;
};

/// Appends a record for every address member and every other parameter
/// reference in `value` and below it. An unbound reference blocks the
/// reader on any build: the run would find it unresolved. Called with the
/// reader itself ("/reader"), it then appends one literal record per field
/// and literal number that field addresses memory with, named types
/// followed: "literal-offset" for the `offset` of its pointer-chain steps
/// and the offsets of their lookups, the `offset` of its struct layouts'
/// members, a list's `nextOffset` and a stable guard's `offset`;
/// "literal-stride" for an array's `stride`; "literal-element-size" for the
/// item size an array without a stride steps by; "literal-entry-size" for a
/// lookup table's `stride`. The bounded programs of its root's selector, its
/// collection layouts and its predicate guards add theirs (see
/// program_address_literals.h): offsets as "literal-offset", the factors an
/// index is scaled by as "literal-stride", an address the program writes
/// down as "absolute-address" (FIXED_VA_HAS_NO_PROCESS_SCOPE_PROOF, blocking
/// on any build like a root's `address`). An array of one item (a `count`,
/// else `maxItems`, of 1, written or a fixed parameter) never steps, so its
/// stride and item size are not listed. A
/// number the field uses without writing it is recorded where it would be
/// written, with `implied` and a `nextAction`: each offset of 0 (a chain
/// step without `offset`; the field's read where the root or the last step
/// loaded a pointer and no struct places it), an array's item span and the
/// link offset of a list or walk without `nextOffset`. A
/// literal carries the source build's number over unchanged, so like a fixed
/// RVA it blocks only on another build; the record names that build
/// (`sourceBuild`).
void classify_reader_bindings(ReaderBindingWalk& walk, const json::Value& value, const std::string& path,
                              const std::optional<std::string>& field, std::uint64_t depth);

/// (formally bound, binding record or null) of one address value.
std::pair<bool, json::Value> classify_parameter_binding(const store::RecipeDocument& recipe,
                                                        const json::Value& value, const BuildIdentity& target);

/// Source and target differ in product, build key or executable hash.
bool is_cross_build(const BuildIdentity& source, const BuildIdentity& target);

}  // namespace kelbrin::recipes
