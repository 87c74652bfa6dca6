#include "analysis/function_match/kept_matching.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace kelbrin::analysis {
namespace {

constexpr std::string_view kept_magic = "KBMATCH1";
constexpr std::size_t digest_text_bytes = 64;
constexpr std::size_t head_bytes = kept_magic.size() + 2 * digest_text_bytes + 2 * 8 + 2 * 4;
constexpr std::size_t pair_bytes = 4 + 4 + 1 + 4 + 4 + 4;
constexpr std::size_t conflict_bytes = 4 + 4 + 1 + 4 + 1 + 4;
constexpr std::uint8_t route_count = static_cast<std::uint8_t>(MatchRoute::neighbours) + 1;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void put(std::string& out, std::uint64_t value, std::size_t width) {
  for (std::size_t k = 0; k < width; ++k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xff));
}

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t take(std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < width; ++k) v |= std::uint64_t{bytes_[at_ + k]} << (8 * k);
    at_ += width;
    return v;
  }
  std::uint32_t u32() { return static_cast<std::uint32_t>(take(4)); }
  std::string_view text(std::size_t n) {
    const std::string_view out(reinterpret_cast<const char*>(bytes_.data() + at_), n);
    at_ += n;
    return out;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

Error invalid(std::string why) {
  return new_error(kept_matching_error::invalid, "the kept matching does not read back: " + why);
}

bool route_known(std::uint64_t route) { return route < route_count; }

}  // namespace

std::string encode_kept_matching(const BuildMatching& matching, std::string_view source_sha256,
                                 std::string_view target_sha256) {
  std::string out;
  out.reserve(head_bytes + matching.pairs().size() * pair_bytes + matching.conflicts().size() * conflict_bytes);
  out += kept_magic;
  out += lower(source_sha256);
  out += lower(target_sha256);
  put(out, matching.source_functions(), 8);
  put(out, matching.target_functions(), 8);
  put(out, matching.pairs().size(), 4);
  put(out, matching.conflicts().size(), 4);
  for (const MatchedPair& p : matching.pairs()) {
    put(out, p.source, 4);
    put(out, p.target, 4);
    put(out, static_cast<std::uint8_t>(p.step.route), 1);
    put(out, p.step.via_source, 4);
    put(out, p.step.via_target, 4);
    put(out, p.step.ordinal, 4);
  }
  for (const MatchConflict& c : matching.conflicts()) {
    put(out, c.source, 4);
    put(out, c.target_a, 4);
    put(out, static_cast<std::uint8_t>(c.route_a), 1);
    put(out, c.target_b, 4);
    put(out, static_cast<std::uint8_t>(c.route_b), 1);
    put(out, c.rival_source, 4);
  }
  return out;
}

Result<BuildMatching> decode_kept_matching(std::span<const std::uint8_t> bytes, std::string_view source_sha256,
                                           std::string_view target_sha256) {
  if (bytes.size() > max_kept_matching_bytes) return fail(invalid("longer than a kept matching may be"));
  if (bytes.size() < head_bytes) return fail(invalid("shorter than its head"));
  Reader r(bytes);
  if (r.text(kept_magic.size()) != kept_magic) return fail(invalid("not of this format or version"));
  const std::string_view source = r.text(digest_text_bytes), target = r.text(digest_text_bytes);
  const std::uint64_t source_functions = r.take(8), target_functions = r.take(8);
  const std::uint64_t pair_count = r.u32(), conflict_count = r.u32();
  if (bytes.size() != head_bytes + pair_count * pair_bytes + conflict_count * conflict_bytes) {
    return fail(invalid("its length is not that of the pairs and conflicts it counts"));
  }
  if (pair_count > source_functions || pair_count > target_functions) {
    return fail(invalid("more pairs than functions matched over"));
  }
  std::vector<MatchedPair> pairs(pair_count);
  for (MatchedPair& p : pairs) {
    p.source = r.u32();
    p.target = r.u32();
    const std::uint64_t route = r.take(1);
    p.step.via_source = r.u32();
    p.step.via_target = r.u32();
    p.step.ordinal = r.u32();
    if (!route_known(route)) return fail(invalid("a pair's route is unknown"));
    p.step.route = static_cast<MatchRoute>(route);
  }
  std::vector<MatchConflict> conflicts(conflict_count);
  for (MatchConflict& c : conflicts) {
    c.source = r.u32();
    c.target_a = r.u32();
    const std::uint64_t route_a = r.take(1);
    c.target_b = r.u32();
    const std::uint64_t route_b = r.take(1);
    c.rival_source = r.u32();
    if (!route_known(route_a) || !route_known(route_b)) return fail(invalid("a conflict's route is unknown"));
    c.route_a = static_cast<MatchRoute>(route_a);
    c.route_b = static_cast<MatchRoute>(route_b);
  }
  const auto ascending = [](const auto& list, auto key) {
    return std::ranges::adjacent_find(list, [&](const auto& x, const auto& y) { return key(x) >= key(y); }) ==
           list.end();
  };
  if (!ascending(pairs, [](const MatchedPair& p) { return p.source; })) {
    return fail(invalid("its pairs are not one per source function, in order"));
  }
  if (!ascending(conflicts, [](const MatchConflict& c) { return c.source; })) {
    return fail(invalid("its conflicts are not one per source function, in order"));
  }
  std::vector<std::uint32_t> targets(pairs.size());
  std::ranges::transform(pairs, targets.begin(), &MatchedPair::target);
  std::ranges::sort(targets);
  if (std::ranges::adjacent_find(targets) != targets.end()) return fail(invalid("a target has two partners"));
  // The digests last: a sound matching of other builds is foreign, not damaged.
  if (source != lower(source_sha256) || target != lower(target_sha256)) {
    return fail(new_error(kept_matching_error::foreign, "the kept matching is of other builds"));
  }
  return BuildMatching::from_pairs(std::move(pairs), std::move(conflicts), source_functions, target_functions);
}

}  // namespace kelbrin::analysis
