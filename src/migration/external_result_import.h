// Importing an external analysis result: checked against its stored
// request, archived, recorded as a record of kind "external-result", and
// the request's state set; the answer names the migration to resume.
#pragma once

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::analysis {
class VerifiedDigests;
}
namespace kelbrin::store {
class Store;
}

namespace kelbrin::migration {

Result<json::Value> import_external_result(const store::Store& store, const json::Value& document,
                                           analysis::VerifiedDigests* digests = nullptr);

}  // namespace kelbrin::migration
