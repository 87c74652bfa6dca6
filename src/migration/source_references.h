// Descriptions of a method's historical source references (the
// `staticGapSources` of a step): what each retained file is and whether it
// is still present, for the recovery diagnostics.
#pragma once

#include <string_view>

#include "json/value.h"

namespace kelbrin::store {
class Store;
}

namespace kelbrin::migration {

/// The description of every entry of `sources` that belongs to `method_id`,
/// in order; empty when none does. Fits `SourceReferenceDescriber`.
json::Array describe_source_references(const store::Store& store, std::string_view method_id,
                                       const json::Value& sources);

}  // namespace kelbrin::migration
