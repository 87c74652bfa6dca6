// The read-only result databases of diffing tools, opened for the
// function-match import over the SQLite adapter.
#pragma once

#include <memory>
#include <string_view>

#include "analysis/matches/match_database.h"
#include "core/error.h"

namespace kelbrin::store {

/// A read-only in-memory database over a copy of `bytes`, with the
/// default bounds.
Result<std::unique_ptr<analysis::MatchDatabase>> open_match_database(std::string_view bytes);
/// The same with `bounds`, each lowered to at most its default.
Result<std::unique_ptr<analysis::MatchDatabase>> open_bounded_match_database(
    std::string_view bytes, const analysis::MatchDatabaseBounds& bounds);

}  // namespace kelbrin::store
