#include "runtime/memory/memory_document_checks.h"

#include "json/reader.h"
#include "runtime/memory/memory_fixture.h"
#include "runtime/memory/recording_replay.h"
#include "runtime/recorded_event.h"

namespace kelbrin::runtime {

Result<void> check_memory_fixture_document(const json::Value& document) {
  KELBRIN_CHECK(load_memory_fixture(document));
  return {};
}

Result<void> check_runtime_recording_document(const json::Value& document) {
  auto recording = recording_from_json(document);
  if (!recording) return fail(json::error_from_json(recording.error()));
  KELBRIN_CHECK(open_recording_replay(std::move(*recording)));
  return {};
}

}  // namespace kelbrin::runtime
