// What analysis spends, and the one budget of a command that every step
// growing with its input draws from.
//
// Every search, decode, look-alike comparison, name lookup and tie check
// spends units of one `SearchBudget` chain (byte_pattern.h): a search's own,
// a locator method's, a migration's recipe and, at the root, the command's.
// A unit is about one pattern entry compared (a nanosecond or so); costs of
// other work are charged at what they take in those units. Each spend says
// what it is for, so the refusal of a budget that runs out names the member
// that took it past its limit and how much each member spent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelbrin::analysis {

/// What a budget's units are spent on.
enum class Cost : std::uint8_t {
  comparisons,     // pattern entries compared while proving candidates
  decoding,        // instructions decoded
  lookalike_table, // functions of a band compared for look-alikes
  names,           // import and export names reached
  ties,            // texts and names compared between look-alikes
  near_windows,    // windows weighed as near competitors or twins
  conflicts,       // answers compared for conflicts
};
inline constexpr std::size_t cost_kinds = 7;

/// The member's name in a refusal's details ("lookalikeTable").
std::string_view cost_name(Cost cost);

using CostTally = std::array<std::uint64_t, cost_kinds>;

/// Units one command's analysis may spend over all its methods and inputs:
/// about a minute of work however the input is shaped, the bound a refusal
/// (ANALYSIS_LIMIT, naming the member) enforces.
inline constexpr std::uint64_t max_command_analysis = std::uint64_t{1} << 35;

namespace budget_error {
inline constexpr std::string_view analysis_limit = "ANALYSIS_LIMIT";
inline constexpr std::string_view analysis_limit_message = "analysis exceeded the command's budget";
inline constexpr std::string_view analysis_limit_next_action =
    "analyze fewer methods per command (smaller recipes for recipes save and recipes migrate), or "
    "give their windows concrete bytes that are rare in the build";
/// The refusal of a table that would hold more names than its bound.
inline constexpr std::string_view names_limit_message =
    "the names and texts kept for one input's functions exceed their bound";
inline constexpr std::string_view names_limit_next_action =
    "anchor the function through a content or xrefs step on one text instead of its names "
    "(kelbrin analyze anchor --help)";
}  // namespace budget_error

}  // namespace kelbrin::analysis
