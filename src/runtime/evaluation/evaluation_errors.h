// Error codes and fixed messages raised while a profile's fields are run:
// roots, table lookups, pointer chains, guards, lists, consistency re-reads,
// the run's parameter binding and identity checks, and the bounded program
// interpreter. Codes that other areas own (PROFILE_INVALID, INVALID_SIZE,
// PARTIAL_READ, the session budgets) are taken from their owners.
#pragma once

#include <string_view>

namespace kelbrin::runtime::evaluation {

namespace error_code {
// Field evaluation, roots, lookups and guards.
inline constexpr std::string_view null_pointer = "NULL_POINTER";
inline constexpr std::string_view rva_out_of_module = "RVA_OUT_OF_MODULE";
inline constexpr std::string_view module_identity_mismatch = "MODULE_IDENTITY_MISMATCH";
inline constexpr std::string_view list_limit = "LIST_LIMIT";
inline constexpr std::string_view pointer_cycle = "POINTER_CYCLE";
inline constexpr std::string_view guard_rejected = "GUARD_REJECTED";
inline constexpr std::string_view lookup_limit = "LOOKUP_LIMIT";
inline constexpr std::string_view lookup_key_empty = "LOOKUP_KEY_EMPTY";
inline constexpr std::string_view lookup_not_found = "LOOKUP_NOT_FOUND";
inline constexpr std::string_view lookup_ambiguous = "LOOKUP_AMBIGUOUS";
inline constexpr std::string_view lookup_object_mismatch = "LOOKUP_OBJECT_MISMATCH";
inline constexpr std::string_view parameter_required = "PARAMETER_REQUIRED";
inline constexpr std::string_view parameter_range = "PARAMETER_RANGE";
// Consistency re-reads (also the reasons of watched reads).
inline constexpr std::string_view consistency_changed = "CONSISTENCY_CHANGED";
inline constexpr std::string_view selector_changed = "SELECTOR_CHANGED";
inline constexpr std::string_view lookup_changed = "LOOKUP_CHANGED";
inline constexpr std::string_view resolution_changed = "RESOLUTION_CHANGED";
// The run of selected fields.
inline constexpr std::string_view module_base_unavailable = "MODULE_BASE_UNAVAILABLE";
inline constexpr std::string_view exe_identity_unavailable = "EXE_IDENTITY_UNAVAILABLE";
inline constexpr std::string_view process_changed = "PROCESS_CHANGED";
inline constexpr std::string_view module_changed = "MODULE_CHANGED";
// Bounded programs.
inline constexpr std::string_view selector_type = "SELECTOR_TYPE";
inline constexpr std::string_view selector_pointer = "SELECTOR_POINTER";
inline constexpr std::string_view selector_limit = "SELECTOR_LIMIT";
inline constexpr std::string_view selector_overflow = "SELECTOR_OVERFLOW";
inline constexpr std::string_view selector_budget = "SELECTOR_BUDGET";
inline constexpr std::string_view selector_match_limit = "SELECTOR_MATCH_LIMIT";
inline constexpr std::string_view selector_arithmetic = "SELECTOR_ARITHMETIC";
inline constexpr std::string_view selector_bounds = "SELECTOR_BOUNDS";
inline constexpr std::string_view selector_assert = "SELECTOR_ASSERT";
inline constexpr std::string_view selector_not_found = "SELECTOR_NOT_FOUND";
inline constexpr std::string_view selector_ambiguous = "SELECTOR_AMBIGUOUS";
inline constexpr std::string_view collection_duplicate = "COLLECTION_DUPLICATE";
inline constexpr std::string_view predicate_rejected = "PREDICATE_REJECTED";
inline constexpr std::string_view predicate_value = "PREDICATE_VALUE";
}  // namespace error_code

namespace evaluation_message {
inline constexpr std::string_view expected_object = "expected object";
inline constexpr std::string_view expected_string = "expected string";
inline constexpr std::string_view expected_array = "expected array";
// Roots and chains.
inline constexpr std::string_view root_rva_exceeds_module = "root RVA exceeds module";
inline constexpr std::string_view root_overflow = "root overflow";
inline constexpr std::string_view root_pointer_null = "root pointer null";
inline constexpr std::string_view chain_delta_overflow = "chain delta overflow";
inline constexpr std::string_view chain_overflow = "chain overflow";
inline constexpr std::string_view chain_pointer_null = "chain pointer null";
inline constexpr std::string_view list_limit = "list lacks termination within maxItems";
inline constexpr std::string_view list_cycle = "list cycle";
/// "dependent module " + name + " hash differs".
inline constexpr std::string_view dependent_module_prefix = "dependent module ";
inline constexpr std::string_view dependent_module_suffix = " hash differs";
// Lookups.
inline constexpr std::string_view count_type_invalid = "lookup countType invalid";
inline constexpr std::string_view count_exceeds_max_items = "count exceeds maxItems";
inline constexpr std::string_view key_address_overflow = "key address overflow";
inline constexpr std::string_view key_empty = "key empty";
inline constexpr std::string_view empty_table = "empty table";
inline constexpr std::string_view lookup_bounds = "invalid lookup bounds";
inline constexpr std::string_view key_not_unique = "key must match exactly one table entry";
inline constexpr std::string_view lookup_object_null = "lookup object null";
inline constexpr std::string_view object_key_overflow = "object key overflow";
inline constexpr std::string_view object_key_differs = "object key differs from table key";
// Guards.
inline constexpr std::string_view stable_offset_overflow = "stable offset overflow";
inline constexpr std::string_view stable_source_overflow = "stable source overflow";
inline constexpr std::string_view null_field_address = "null field address";
inline constexpr std::string_view field_outside_module = "field outside module";
inline constexpr std::string_view pointer_mask_rejected = "pointer mask guard rejected";
// Re-reads.
inline constexpr std::string_view source_bytes_changed =
    "identity/source bytes changed after payload read";
inline constexpr std::string_view pointer_source_changed = "pointer source changed after payload";
// Parameters.
inline constexpr std::string_view byte_width_mismatch = "parameter byte width mismatch";
/// "supply parameter " + name.
inline constexpr std::string_view supply_parameter_prefix = "supply parameter ";
// The run.
inline constexpr std::string_view module_base_unavailable = "selected module has no known base";
inline constexpr std::string_view exe_identity_unavailable =
    "profile requires exact main executable identity";
inline constexpr std::string_view exe_hash_differs = "profile main EXE hash differs from held process";
inline constexpr std::string_view module_hash_differs =
    "selected module hash differs from profile binding";
inline constexpr std::string_view process_changed = "process identity changed during query";
inline constexpr std::string_view module_changed =
    "module address, extent, path or file hash changed during query";
// Bounded programs.
inline constexpr std::string_view unknown_step = "unknown step";
inline constexpr std::string_view walk_source_overflow = "walk source overflow";
inline constexpr std::string_view distinct_boolean = "distinct boolean";
inline constexpr std::string_view expected_integer = "expected integer";
inline constexpr std::string_view expected_boolean = "expected boolean";
inline constexpr std::string_view user_pointer = "noncanonical or null user pointer";
inline constexpr std::string_view scan_outside_bound = "scan count/start outside declared bound";
inline constexpr std::string_view domain_overflow =
    "integer arithmetic exceeds signed-i64/unsigned-u64 domain";
inline constexpr std::string_view recheck_budget = "identity budget cannot cover mandatory rechecks";
inline constexpr std::string_view iteration_budget = "cumulative iteration budget exceeded";
inline constexpr std::string_view distinct_limit = "distinct bookkeeping limit";
/// What to do when a program ran out of its own reads or bytes, or of its
/// iterations (a loop's bound, or the distinct keys its `maxIterations` allows).
inline constexpr std::string_view program_reads_next =
    "raise the program's limits.maxReads / limits.maxBytes (each read is charged twice, for its re-check; at "
    "most 1000000 reads and 67108864 bytes), or narrow what it reads, then save the profile or recipe again";
inline constexpr std::string_view program_iterations_next =
    "raise the program's limits.maxIterations or the loop's maxIterations / maxNodes (at most 100000), or "
    "narrow the loop, then save the profile or recipe again";
inline constexpr std::string_view walk_cycle = "walk revisits node across invocations";
inline constexpr std::string_view emission_limit = "cumulative emission bound exceeded";
inline constexpr std::string_view emission_repeated = "emission repeated";
inline constexpr std::string_view distinct_repeated = "distinct key repeated";
inline constexpr std::string_view assertion_rejected = "bounded assertion rejected";
inline constexpr std::string_view selector_not_unique =
    "selector requires exactly one match in declared scope";
inline constexpr std::string_view expression_depth = "expression depth exceeded";
inline constexpr std::string_view unsupported_expression = "unsupported expression";
inline constexpr std::string_view unknown_decode_type = "unknown decode type";
inline constexpr std::string_view decode_source_not_bytes = "decode source not bytes";
inline constexpr std::string_view variable_absent = "variable absent";
inline constexpr std::string_view division_by_zero = "division by zero";
inline constexpr std::string_view shift_outside = "shift outside 0..63";
inline constexpr std::string_view arithmetic_overflow = "arithmetic overflow";
inline constexpr std::string_view byte_offset_outside = "byte offset outside source";
inline constexpr std::string_view window_exceeded = "slice/decode exceeds byte window";
inline constexpr std::string_view decode_exceeds_bytes = "decode exceeds bytes";
inline constexpr std::string_view bounded_rva_exceeds = "bounded RVA exceeds module extent";
inline constexpr std::string_view payload_missing = "payload missing";
inline constexpr std::string_view payload_path_missing = "payload path missing";
}  // namespace evaluation_message

}  // namespace kelbrin::runtime::evaluation
