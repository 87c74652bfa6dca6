#include "migration/external_result_import.h"

namespace kelbrin::migration {

Result<json::Value> import_external_result(const store::Store&, const json::Value&, analysis::VerifiedDigests*) {
  return fail("COMMAND_UNKNOWN", "external result import not built");
}

}  // namespace kelbrin::migration
