#include "program_pairs.h"

#include <algorithm>
#include <iterator>

namespace kelbrin::real_programs {

bool minor_step(const Pair& pair) {
  // Across a major version, the widest span npm has, or a compiler upgrade.
  constexpr std::string_view wide[] = {"node_major",   "vips_wide",    "lefthook_major", "duckdb_wide",
                                       "ggml_wide",    "llama_wide",   "esbuild_wide",   "buf_wide",
                                       "vipscpp_wide", "node24_major", "bun_wide",       "deno_wide",
                                       "tsgo_wide",    "tsgo_oldest",  "duckdb_compiler", "dbmate_compiler",
                                       "postgres_major"};
  return std::ranges::find(wide, std::string_view(pair.name)) == std::end(wide);
}

}  // namespace kelbrin::real_programs
