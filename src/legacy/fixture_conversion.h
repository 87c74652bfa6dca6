// Historical memory fixtures to "kelbrin.memory-fixture.v2": the fixture
// unwrapped from {"fixture": ...}, a single "module" made a list, a
// "memory" map of address keys made segments, "expected" taken as
// "expectation", and a default identity when the fixture has none. The
// result is proved by loading it as a current fixture; nothing is read or
// written.
#pragma once

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::legacy {

/// LEGACY_RECORDING_INVALID for modules that are not an array or a memory
/// key that is not an unsigned integer; the fixture loader's error for a
/// result that does not load. A current fixture keeps its provenance.
Result<json::Value> convert_historical_fixture(json::Value document);

}  // namespace kelbrin::legacy
