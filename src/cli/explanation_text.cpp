#include "cli/explanation_text.h"

namespace kelbrin::cli {

Result<std::string> render_explanation_text(const json::Value&) {
  return fail("EXPLANATION_RENDER_UNAVAILABLE",
              "read-explanation text rendering is not available in this build");
}

}  // namespace kelbrin::cli
