#include "runtime/memory/memory_source.h"

namespace kelbrin::runtime {

Result<std::optional<Module>> MemorySource::module_at(std::uint64_t) { return std::nullopt; }

Result<RawRead> MemorySource::read_into(std::uint64_t address, std::span<char> buffer) {
  KELBRIN_TRY(ReadResult answer, read(address, buffer.size()));
  return RawRead{0, std::nullopt, std::move(answer)};
}

void MemorySource::expect_reads(std::uint64_t, std::uint64_t) {}

Result<void> MemorySource::finish() { return {}; }

Result<std::optional<RecordedAnswer>> MemorySource::recorded_response(std::string_view,
                                                                      const json::Value&) {
  return std::nullopt;
}

Result<void> MemorySource::external(const json::Value&) { return {}; }

}  // namespace kelbrin::runtime
