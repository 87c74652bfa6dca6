#include "migration/external_request.h"

namespace kelbrin::migration {

Result<json::Value> build_external_request(const store::Store&, const store::RecipeManifest&, const BuildIdentity&,
                                           const json::Value&, const json::Value&, const MigrationInputs&,
                                           const ExternalRequestContext&, ImageCache&, MigrationTimings&,
                                           analysis::InputFileSystem&) {
  return fail("COMMAND_UNKNOWN", "external analysis requests not built");
}

}  // namespace kelbrin::migration
