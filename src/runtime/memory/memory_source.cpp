#include "runtime/memory/memory_source.h"

namespace kelbrin::runtime {

Result<std::optional<Module>> MemorySource::module_at(std::uint64_t) { return std::nullopt; }

Result<void> MemorySource::finish() { return {}; }

Result<std::optional<RecordedAnswer>> MemorySource::recorded_response(std::string_view,
                                                                      const json::Value&) {
  return std::nullopt;
}

Result<void> MemorySource::external(const json::Value&) { return {}; }

}  // namespace kelbrin::runtime
