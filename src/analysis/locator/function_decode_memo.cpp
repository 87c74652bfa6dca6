#include "analysis/locator/function_decode_memo.h"

#include <chrono>

#include "analysis/coverage.h"

namespace kelbrin::analysis {
namespace {

DecodedFunction decode_function(const AnalysisImage& input, const PdataFunction& f) {
  return decode_function_code(input, f);
}

}  // namespace

std::shared_ptr<const DecodedFunction> RunDecodeStore::find(const DecodeKey& key) const {
  const auto it = kept_.find(key);
  return it == kept_.end() ? nullptr : it->second;
}

void RunDecodeStore::offer(const DecodeKey& key,
                           const std::shared_ptr<const DecodedFunction>& decoded) {
  const std::uint64_t size =
      (*decoded ? (*decoded)->instructions.size() * sizeof(InstructionFacts) +
                      (*decoded)->unreached.size() * (sizeof(UnreachedCode) + 64)
                : 0) +
      sizeof(DecodedFunction);
  if (size > max_bytes_ - bytes_ || kept_.contains(key)) return;
  kept_.emplace(key, decoded);
  bytes_ += size;
}

std::shared_ptr<const DecodedFunction> FunctionDecodeMemo::function(const AnalysisImage& input,
                                                                    const PdataFunction& f) {
  const DecodeKey key{f.begin, f.end};
  if (memoise_) {
    if (const auto it = done_.find(key); it != done_.end()) return it->second;
    if (run_ != nullptr) {
      if (auto kept = run_->find(key)) return kept;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  auto decoded = std::make_shared<const DecodedFunction>(decode_function(input, f));
  timings_.decode_nanos += static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count());
  ++timings_.decoded_functions;
  if (memoise_) {
    // The run keeps what fits its bound; the step keeps the rest itself.
    if (run_ != nullptr) run_->offer(key, decoded);
    if (run_ == nullptr || run_->find(key) != decoded) done_.emplace(key, decoded);
  }
  return decoded;
}

}  // namespace kelbrin::analysis
