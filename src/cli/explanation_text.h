// The text rendering of a read-explanation document, used by `cli_main`
// for the path "explain" in text mode.
#pragma once

#include <string>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::cli {

/// EXPLANATION_RENDER_UNAVAILABLE until the read-explanation renderer is
/// linked in; never a silent fallback.
Result<std::string> render_explanation_text(const json::Value& explanation);

}  // namespace kelbrin::cli
