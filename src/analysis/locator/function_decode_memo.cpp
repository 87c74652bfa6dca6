#include "analysis/locator/function_decode_memo.h"

#include <chrono>

#include "analysis/coverage.h"

namespace kelbrin::analysis {
namespace {

DecodedFunction decode_function(const AnalysisImage& input, const PdataFunction& f) {
  const std::uint32_t size = f.end >= f.begin ? f.end - f.begin : 0;
  KELBRIN_TRY(const Bytes bytes, read_rva_range(input, f.begin, size));
  return decode_instruction_facts(bytes, f.begin, function_decode_limit);
}

}  // namespace

std::shared_ptr<const DecodedFunction> FunctionDecodeMemo::function(const AnalysisImage& input,
                                                                    const PdataFunction& f) {
  const std::pair key{f.begin, f.end};
  if (memoise_) {
    if (const auto it = done_.find(key); it != done_.end()) return it->second;
  }
  const auto start = std::chrono::steady_clock::now();
  auto decoded = std::make_shared<const DecodedFunction>(decode_function(input, f));
  timings_.decode_nanos += static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                           start)
          .count());
  ++timings_.decoded_functions;
  if (memoise_) done_.emplace(key, decoded);
  return decoded;
}

}  // namespace kelbrin::analysis
