// The semantic checks of the documents memory sessions are built from, as
// `validate` applies them after the catalog check: a memory fixture must
// load, a runtime recording must open as a strict replay. The loaded source
// only proves the document sound and is dropped.
#pragma once

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::runtime {

/// "kelbrin.memory-fixture.v2": the loader's failure, unchanged.
Result<void> check_memory_fixture_document(const json::Value& document);

/// "kelbrin.runtime-recording.v2", after its catalog check: JSON_INVALID
/// when it does not read as a recording, else the failure of opening its
/// replay. Its events are read one at a time and none is kept.
Result<void> check_runtime_recording_document(const json::Value& document);

}  // namespace kelbrin::runtime
