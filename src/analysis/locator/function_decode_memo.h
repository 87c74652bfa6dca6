// Whole exception-table functions decoded for locator steps.
//
// Instruction proofs and cross-reference searches decode whole functions,
// often the same function for many hits, targets and methods. The memo of a
// step decodes each function once per step; it also shares decodes across
// the steps of one resolution run through a run store of bounded size.
// With memoising off every request decodes anew, which is the plain
// definition the memoised results must equal.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/function_code.h"
#include "analysis/x86_decoder.h"
#include "core/error.h"

namespace kelbrin::analysis {

/// Instructions decoded from one function start, at most this many: the
/// decoder's own ceiling, so a whole large function fits.
inline constexpr std::uint64_t function_decode_limit = function_code_instruction_limit;

/// Where resolution time goes, accumulated by the caller's run.
struct LocatorTimings {
  std::uint64_t decode_nanos = 0;       // reading and decoding whole functions
  std::uint64_t decoded_functions = 0;  // decodes actually run
  std::uint64_t search_nanos = 0;       // byte, text and reference scans (decoding excluded)
};

/// The code of [begin, end) (function_code.h), or the read error.
using DecodedFunction = Result<FunctionCode>;

/// Bytes of decoded facts one resolution run keeps for its later steps
/// (256 MiB): bounds a run's memory on the largest inputs; functions
/// decoded past it are kept for their own step only.
inline constexpr std::uint64_t max_run_decode_bytes = 256ull * 1024 * 1024;

using DecodeKey = std::pair<std::uint32_t, std::uint32_t>;  // [begin, end)

/// The decodes a resolution run shares between its steps.
class RunDecodeStore {
 public:
  explicit RunDecodeStore(std::uint64_t max_bytes = max_run_decode_bytes)
      : max_bytes_(std::min(max_bytes, max_run_decode_bytes)) {}
  std::shared_ptr<const DecodedFunction> find(const DecodeKey& key) const;
  /// Keeps the decode while the run's bytes stay within the bound.
  void offer(const DecodeKey& key, const std::shared_ptr<const DecodedFunction>& decoded);
  std::uint64_t bytes() const { return bytes_; }

 private:
  std::uint64_t max_bytes_;
  std::uint64_t bytes_ = 0;
  std::map<DecodeKey, std::shared_ptr<const DecodedFunction>> kept_;
};

class FunctionDecodeMemo {
 public:
  FunctionDecodeMemo(bool memoise, LocatorTimings& timings, RunDecodeStore* run = nullptr)
      : memoise_(memoise), timings_(timings), run_(run) {}

  bool memoising() const { return memoise_; }

  /// Reads [f.begin, f.end) with read_rva_range and decodes its code.
  std::shared_ptr<const DecodedFunction> function(const AnalysisImage& input,
                                                  const PdataFunction& f);

 private:
  bool memoise_;
  LocatorTimings& timings_;
  RunDecodeStore* run_;
  std::map<DecodeKey, std::shared_ptr<const DecodedFunction>> done_;
};

}  // namespace kelbrin::analysis
