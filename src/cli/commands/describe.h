// `describe`: the command catalog as JSON for agents.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::cli {

/// The describe answer for an optional path text ("kelbrin" words skipped,
/// any white space separating words) and the `all` flag.
Result<json::Value> describe_commands(const std::optional<std::string>& path_text, bool all);

}  // namespace kelbrin::cli
