#include "analysis/function_match/match_propagation.h"

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>

#include "analysis/function_match/link_alignment.h"

namespace kelbrin::analysis {
namespace {

constexpr std::uint32_t no_function = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t several_seeded = no_function - 1;
/// The end of a chain of candidates, links or tallies.
constexpr std::uint32_t no_id = std::numeric_limits<std::uint32_t>::max();

/// Partners the candidates of one source function may name: where more are
/// named they disagree whatever the others say, and the function stays
/// unpaired (bounds the work of weighing one function's voices).
constexpr std::size_t max_partners_named = 64;
static_assert(max_partners_named <= std::numeric_limits<std::uint8_t>::max(), "tallies are counted in a byte");

/// Times one source function may be paired anew after coming apart: routes
/// that keep taking a pair apart and making it again are a disagreement, and
/// the function stays unpaired (bounds the work, which would otherwise not).
constexpr std::uint32_t max_pairings_per_function = 8;

/// Functions looked at on each side of one for its nearest paired
/// neighbour (bounds the work of placing one function in order).
constexpr std::uint32_t max_order_reach = 8;

/// Functions between two matched neighbours paired in their order at most
/// (bounds the work of one pair's neighbours).
constexpr std::uint32_t max_gap_functions = 32;

/// Quarters of its kinds two in a row a function between two pairs must
/// share with the one at its place to be told by them, where its words
/// do not tell it.
constexpr std::size_t kinds_quarters_told = 3;

/// Twelfths of its words a function alone between two pairs in both builds
/// must share with the other to be told by them (half where others lie
/// between, which may share as much): code rewritten more than that, its
/// kinds too, is no longer told by its place.
constexpr std::size_t lone_twelfths_told = 5;

/// Words the longer of two functions at the end of a gap of other counts
/// must hold to be told by its code there: fewer are alike in template
/// instances throughout the build (llama.dll's hash comparers, 15).
constexpr std::size_t min_words_told_at_an_end = 16;

/// Calls to paired functions by which a function between two matched
/// neighbours whose shape does not tell it is told from the one at its
/// place.
constexpr std::size_t min_callees_agreeing = 1;

/// Of those, the calls that tell it before the rest of the build has
/// settled: fewer tell it only once its callers, whose partners may call
/// another function (a body moved, its name a wrapper now), had their
/// chance to be paired.
constexpr std::size_t min_callees_agreeing_early = 2;

/// Bytes of a function that passes its arguments on to another at most:
/// a frame, and the arguments spilled around a stack check's slow path.
constexpr std::uint32_t max_wrapper_bytes = 256;

/// A function called by one function in this many at least is a helper
/// every function shares (a stack check's slow path), no callee of its own.
constexpr std::size_t shared_helper_share = 8;

/// Readers of each of two data (or callers of each of two functions)
/// weighed for whether their pairs say the two are not one (bounds the
/// work of one table read, or one function called, by every function).
constexpr std::size_t max_readers_weighed = 64;

/// Callers of a matched callee weighed for the one left unpaired in each
/// build (bounds the work each pair of a caller makes again).
constexpr std::size_t max_callers_told = 16;

/// Readers of one datum past which their count, which changes with any
/// change elsewhere, is not weighed for a twin told by its order, nor
/// whether one function still reads it (a runtime's flag, read everywhere,
/// is read or not as code around it is inlined).
constexpr std::size_t max_readers_counted = 64;

struct MatchCandidate {
  MatchCandidate(std::uint32_t from, std::uint32_t to, std::uint32_t via, std::uint32_t place, MatchRoute way)
      : source(from), target(to), via_source(via), ordinal(place), route_bits(static_cast<std::uint32_t>(way)) {}
  std::uint32_t source = 0;
  std::uint32_t target = 0;
  // The pair it came through, by source function index (no_function for a
  // seed): a live candidate's pair stands, so its target is that source's
  // partner.
  std::uint32_t via_source = no_function;
  std::uint32_t next_of_source = no_id;  // the source's next candidate
  // One word of bits, so that the candidate takes 20 bytes (node.exe's
  // matching weighs 450,000): its place in the via pair's code (below
  // `max_function_links`), its route and three flags.
  std::uint32_t ordinal : 24;
  std::uint32_t route_bits : 5;
  std::uint32_t derived : 1 = 0;  // proposed through a pair, not a seed
  std::uint32_t refuted : 1 = 0;  // the data of the pair it came through say otherwise
  std::uint32_t live : 1 = 1;
  MatchRoute route() const { return static_cast<MatchRoute>(route_bits); }
};
static_assert(sizeof(MatchCandidate) == 20);

// How many live candidates name one target for one source, from seeds and
// from pairs before it; the next target named for that source.
struct Tally {
  std::uint32_t target = 0;
  std::uint32_t seeded = 0;
  std::uint32_t derived = 0;
  std::uint32_t refuted = 0;
  std::uint32_t next = no_id;
};

// Lists of function indexes by function where nearly every list holds at
// most one: a sole value is held in place of the list, longer lists beside.
// A list of one function each way is what 100,000 vectors would hold, in a
// sixth of the room.
class ShortLists {
 public:
  explicit ShortLists(std::size_t n) : one_(n, none) {}

  std::span<const std::uint32_t> of(std::uint32_t i) const {
    const std::uint32_t& v = one_[i];
    if (v == none) return {};
    if (v != many) return {&v, 1};
    return more_.find(i)->second;
  }
  void push_back(std::uint32_t i, std::uint32_t value) {
    std::uint32_t& v = one_[i];
    if (v == none) {
      v = value;
    } else if (v != many) {
      more_[i] = {v, value};
      v = many;
    } else {
      more_[i].push_back(value);
    }
  }
  void erase(std::uint32_t i, std::uint32_t value) {
    std::uint32_t& v = one_[i];
    if (v != many) {
      if (v == value) v = none;
      return;
    }
    const auto it = more_.find(i);
    std::erase(it->second, value);
    if (it->second.size() <= 1) {
      v = it->second.empty() ? none : it->second.front();
      more_.erase(it);
    }
  }
  void assign(std::uint32_t i, std::vector<std::uint32_t> values) {
    std::uint32_t& v = one_[i];
    if (v == many) more_.erase(i);
    if (values.size() <= 1) {
      v = values.empty() ? none : values.front();
      return;
    }
    more_[i] = std::move(values);
    v = many;
  }

 private:
  // Function indexes stay below both marks: an image of at most 512 MiB
  // holds fewer functions.
  static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::uint32_t many = none - 1;
  std::vector<std::uint32_t> one_;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> more_;
};

// The functions calling each function (by calls and jumps to its start),
// ascending, once each: the calls of one build the other way round.
struct Callers {
  std::vector<std::uint32_t> first;  // by function, one more than functions
  std::vector<std::uint32_t> of_all;
  std::span<const std::uint32_t> of(std::uint32_t function) const {
    return {of_all.data() + first[function], of_all.data() + first[function + 1]};
  }
};

Callers callers_in(const BuildFunctions& f) {
  Callers out;
  out.first.assign(f.size() + 1, 0);
  // A caller is counted once per callee however often it calls it: the
  // callee's last caller counted is kept beside.
  std::vector<std::uint32_t> last(f.size(), no_function);
  for (std::uint32_t u = 0; u < f.size(); ++u) {
    for (const FunctionLink& l : f.calls.of(u)) {
      if (last[l.to] != u) {
        last[l.to] = u;
        ++out.first[l.to + 1];
      }
    }
  }
  for (std::size_t i = 1; i < out.first.size(); ++i) out.first[i] += out.first[i - 1];
  out.of_all.resize(out.first.back());
  std::vector<std::uint32_t> next(out.first.begin(), out.first.end() - 1);
  std::ranges::fill(last, no_function);
  for (std::uint32_t u = 0; u < f.size(); ++u) {
    for (const FunctionLink& l : f.calls.of(u)) {
      if (last[l.to] != u) {
        last[l.to] = u;
        out.of_all[next[l.to]++] = u;
      }
    }
  }
  return out;
}

/// The functions of a build whose code is known, sorted by a value of each
/// (their code, their shape), then by function.
struct SortedBy {
  SortedBy() = default;
  SortedBy(const BuildFunctions& f, const std::vector<std::uint64_t>& of) : of(&of) {
    for (std::uint32_t i = 0; i < f.size(); ++i) {
      if (f.code_known[i]) functions.push_back(i);
    }
    std::ranges::stable_sort(functions, {}, [&](std::uint32_t i) { return of[i]; });
  }
  /// The functions of value `v`, ascending.
  std::span<const std::uint32_t> with(std::uint64_t v) const {
    const auto in = std::ranges::equal_range(functions, v, {}, [&](std::uint32_t i) { return (*of)[i]; });
    return {in.begin(), in.end()};
  }

  const std::vector<std::uint64_t>* of = nullptr;
  std::vector<std::uint32_t> functions;
};

class Propagation {
 public:
  Propagation(const BuildFunctions& a, const BuildFunctions& b, SearchBudget& budget)
      : a_(a), b_(b), budget_(budget), claims_(a.size()), claimants_(b.size()), objected_(b.size()) {
    of_source_first_.assign(a.size(), no_id);
    of_source_last_.assign(a.size(), no_id);
    tally_first_.assign(a.size(), no_id);
    tally_count_.assign(a.size(), 0);
    queued_.assign(a.size(), 0);
    want_.assign(a.size(), no_function);
    paired_.assign(a.size(), no_function);
    paired_target_.assign(b.size(), no_function);
    callers_a_ = callers_in(a);
    callers_b_ = callers_in(b);
    pairings_.assign(a.size(), 0);
    blocked_.assign(a.size(), 0);
    produced_first_.assign(a.size(), no_id);
    produced_last_.assign(a.size(), no_id);
    placed_for_.assign(a.size(), no_function);
    placed_by_.assign(a.size(), no_function);
    inlined_for_.assign(a.size(), no_function);
    inlined_by_.assign(a.size(), no_function);
    crossed_for_.assign(a.size(), no_function);
    crossed_by_.assign(a.size(), no_function);
    named_at_.assign(a.size(), no_function);
    leaf_named_.assign(b.size(), no_function);
    a_codes_ = SortedBy(a, a.code);
    b_codes_ = SortedBy(b, b.code);
    a_shapes_ = SortedBy(a, a.shape);
    b_shapes_ = SortedBy(b, b.shape);
    const std::vector<std::uint32_t>& in_a = a_codes_.functions;
    family_kept_.assign(a.size(), 0);
    // Each code's family: as many functions with it in both builds.
    for (std::size_t i = 0; i < in_a.size();) {
      std::size_t j = i + 1;
      while (j < in_a.size() && a.code[in_a[j]] == a.code[in_a[i]]) ++j;
      if (b_codes_.with(a.code[in_a[i]]).size() == j - i) {
        for (std::size_t k = i; k < j; ++k) family_kept_[in_a[k]] = 1;
      }
      i = j;
    }
  }

  Result<void> run(const std::vector<SeedPair>& seeds) {
    if (auto r = place_unlisted_names(); !r) return r;
    seeded_target_.assign(a_.size(), no_function);
    seeded_source_.assign(b_.size(), no_function);
    const auto note = [](std::vector<std::uint32_t>& by, std::uint32_t at, std::uint32_t other) {
      by[at] = by[at] == no_function || by[at] == other ? other : several_seeded;
    };
    for (const SeedPair& s : seeds) {
      note(seeded_target_, s.source, s.target);
      note(seeded_source_, s.target, s.source);
    }
    std::vector<std::pair<SeedPair, std::uint32_t>> weak;  // and the candidate each proposed
    for (const SeedPair& s : seeds) {
      const std::size_t id = candidates_.size();
      if (auto r = propose(MatchCandidate{s.source, s.target, no_function, 0, s.route}); !r) return r;
      if (s.weak && candidates_.size() > id) weak.emplace_back(s, static_cast<std::uint32_t>(id));
    }
    if (auto r = settle(); !r) return r;
    if (auto r = part_weak_seeds(weak); !r) return r;
    // Pairs that stand only on each other (each made through another whose
    // own first ground came apart since) prove nothing: taken apart
    // together, each weighs again on what else names it. Every round takes
    // a pair apart, and a function is paired a bounded number of times.
    for (;;) {
      if (auto spent = budget_.spend(candidates_.size() + a_.size()); !spent) return spent;
      steps_ = grounded_steps();
      std::vector<std::uint32_t> loose;
      for (std::uint32_t s = 0; s < a_.size(); ++s) {
        if (paired_[s] != no_function && steps_[s] == no_id) loose.push_back(s);
      }
      if (loose.empty()) {
        // Functions between two pairs that calls told nothing of when the
        // gap was weighed may be told now, their callees paired since: the
        // gaps are weighed again until no new candidate comes of them.
        const std::size_t before = candidates_.size();
        gaps_weighed_again_ = true;
        for (std::uint32_t s = 0; s < a_.size(); ++s) {
          if (paired_[s] == no_function) continue;
          for (const int side : {-1, 1}) {
            if (auto r = produce_between(s, paired_[s], side); !r) return r;
          }
        }
        if (candidates_.size() == before) return {};
        if (auto r = settle(); !r) return r;
        continue;
      }
      for (const std::uint32_t s : loose) {
        unpair(s);
        enqueue(s);
      }
      if (auto r = settle(); !r) return r;
    }
  }

  MatchOutcome outcome() const {
    MatchOutcome out;
    for (std::uint32_t s = 0; s < a_.size(); ++s) {
      if (paired_[s] != no_function) {
        // Every pair run() left stands on a grounded step.
        const MatchCandidate& c = candidates_[steps_[s]];
        MatchStep step{c.route(), 0, 0, c.ordinal};
        if (c.route() == MatchRoute::kth_call && called_by_several(s, paired_[s])) step.route = MatchRoute::callers;
        if (c.derived) {
          step.via_source = a_.starts[c.via_source];
          step.via_target = b_.starts[paired_[c.via_source]];
        }
        out.pairs.push_back({a_.starts[s], b_.starts[paired_[s]], step});
        continue;
      }
      if (std::optional<MatchConflict> c = conflict_of(s)) out.conflicts.push_back(*c);
    }
    return out;
  }

 private:
  // What the live candidates of one source function say: the targets the
  // seeds name, and those the pairs before it name.
  struct Voices {
    std::vector<std::uint32_t> seeded;   // distinct
    std::vector<std::uint32_t> derived;  // distinct
    std::vector<std::uint32_t> refuted;  // distinct: named where the data disagree
  };

  Voices voices(std::uint32_t s) const {
    Voices v;
    for (std::uint32_t k = tally_first_[s]; k != no_id; k = tallies_[k].next) {
      const Tally& t = tallies_[k];
      if (t.seeded > 0) v.seeded.push_back(t.target);
      if (t.derived > 0) v.derived.push_back(t.target);
      if (t.refuted > 0) v.refuted.push_back(t.target);
    }
    return v;
  }

  // Whether `t` has the code of `s` where the count of functions with that
  // code is the same in both builds (where it is not, any target fits).
  bool fits_family(std::uint32_t s, std::uint32_t t) const {
    return !family_kept_[s] || (b_.code_known[t] && b_.code[t] == a_.code[s]);
  }

  // Whether `t` may be `s` as far as their code says: of the same code, or
  // of codes the other build lacks. Where `s`'s code is still carried in
  // the target, or `t`'s already was in the source, they are two functions
  // that each kept their body.
  bool fits_code(std::uint32_t s, std::uint32_t t) const {
    if (!a_.code_known[s] || !b_.code_known[t] || a_.code[s] == b_.code[t]) return true;
    return b_codes_.with(a_.code[s]).empty() && a_codes_.with(b_.code[t]).empty();
  }

  // The one partner the voices leave, or none. Seeds that disagree leave
  // none. Code that as many functions have in both builds says the partner
  // is one of them: a partner of other code is a disagreement. The pairs
  // before it name one partner where they all agree, or where the seed or
  // the code names a partner that some of them name too (the others call or
  // reference another function at that place: it changed there).
  std::uint32_t partner(std::uint32_t s, const Voices& v) const {
    if (v.seeded.size() > 1 || !v.refuted.empty()) return no_function;
    if (v.seeded.size() == 1) {
      const std::uint32_t t = v.seeded.front();
      if (!fits_family(s, t)) return no_function;
      if (v.derived.empty() || std::ranges::find(v.derived, t) != v.derived.end()) return t;
      return no_function;
    }
    if (family_kept_[s]) {
      std::uint32_t in = no_function;
      for (const std::uint32_t t : v.derived) {
        if (!fits_family(s, t)) continue;
        if (in != no_function) return no_function;
        in = t;
      }
      return in;
    }
    return v.derived.size() == 1 ? v.derived.front() : no_function;
  }

  // Whether a partner of the same code named through one pair alone (one
  // caller's k-th call, one reference: what names a sibling where the calls
  // of a dispatch or the members a destructor destroys moved) is not belied
  // by its own calls. An instance of one shape tells itself from its
  // siblings by what it calls: where a call the two share goes to functions
  // their code or a seed says are two, `t` is a sibling. A partner that
  // does not stand still claims its target, so no other function takes it.
  bool stands_alone(std::uint32_t s, std::uint32_t t) const {
    if (!weighed_alone(s, t)) return true;
    const auto it = calls_belie_.find(std::make_pair(s, t));
    return it == calls_belie_.end() || !it->second;
  }

  // The function the order of functions names for `s`: where both its
  // neighbours are paired with functions one apart in the target, the one
  // between them. A partner elsewhere is a function that moved while
  // another took its place, or another function: a disagreement.
  std::uint32_t order_partner(std::uint32_t s) const {
    if (s == 0 || s + 1 >= a_.size()) return no_function;
    const std::uint32_t before = paired_[s - 1], after = paired_[s + 1];
    if (before == no_function || after == no_function || after != before + 2) return no_function;
    return before + 1;
  }

  bool order_belies(std::uint32_t s, std::uint32_t t) const {
    const std::uint32_t o = order_partner(s);
    return o != no_function && o != t;
  }

  // The place of `s` in the target: between the partners of its nearest
  // paired neighbours that keep their order (a neighbour paired far away
  // moved, and bounds nothing), as the unpaired functions there in both
  // builds, in order (`s` among the source's), but for those paired or
  // wanted across the bounds. Empty where no two neighbours within reach
  // keep their order.
  struct Place {
    std::uint32_t below = no_function, above = no_function;  // target partners of the bounds
    std::uint32_t first = no_function, last = no_function;   // the bounds
    std::vector<std::uint32_t> source, target;
    /// One bound's own nearest paired neighbour beyond it keeps the order
    /// too, and no function between the bounds in the target is paired
    /// from elsewhere.
    bool in_a_run = false;
  };

  // Whether the nearest paired function beyond paired `x` (before it where
  // `step` is -1, after where 1), within reach, is paired in the same order.
  bool keeps_order_beyond(std::uint32_t x, int step) const {
    for (std::uint32_t d = 1; d <= max_order_reach; ++d) {
      const std::int64_t y = std::int64_t{x} + step * std::int64_t{d};
      if (y < 0 || y >= std::int64_t(a_.size())) return false;
      const std::uint32_t py = paired_[std::size_t(y)];
      if (py == no_function) continue;
      const std::uint32_t px = paired_[x];
      const std::uint32_t lo = step < 0 ? py : px, hi = step < 0 ? px : py;
      return lo < hi && hi - lo <= 2 * max_order_reach;
    }
    return false;
  }

  // Whether the nearest paired neighbours of `x` (within reach on each
  // side, one at least, in the build whose partners by function are
  // `paired`, those `ignored` passed over) are each paired far from `y`:
  // the other build's order puts `x` elsewhere.
  template <class Ignored>
  static bool neighbours_elsewhere(const std::vector<std::uint32_t>& paired, std::uint32_t x, std::uint32_t y,
                                   Ignored ignored, std::uint64_t& looked) {
    std::size_t found = 0;
    for (const int side : {-1, 1}) {
      const std::optional<std::uint32_t> d = nearest_paired(paired, x, side, max_order_reach, ignored);
      looked += max_order_reach;
      if (!d || *d > max_order_reach) continue;
      const std::uint32_t p = paired[side < 0 ? x - *d : x + *d];
      if ((p > y ? p - y : y - p) <= 2 * max_order_reach) return false;
      ++found;
    }
    return found > 0;
  }

  Place place_of(std::uint32_t s, std::uint32_t t, std::uint64_t& looked) const {
    Place out;
    std::vector<std::uint32_t> before, after;  // paired neighbours, nearest first
    for (std::uint32_t x = s; x > 0 && s - x < max_order_reach;) {
      if (paired_[--x] != no_function) before.push_back(x);
    }
    for (std::uint32_t x = s + 1; x < a_.size() && x - s <= max_order_reach; ++x) {
      if (paired_[x] != no_function) after.push_back(x);
    }
    looked += before.size() * after.size() + 4 * max_order_reach;
    std::uint32_t low = no_function, high = no_function, span = no_function;
    for (const std::uint32_t p : before) {
      for (const std::uint32_t q : after) {
        const std::uint32_t below = paired_[p], above = paired_[q];
        if (above <= below + 1 || above - below > 2 * max_order_reach || q - p >= span) continue;
        low = p, high = q, span = q - p;
      }
    }
    if (low == no_function) return out;
    out.below = paired_[low], out.above = paired_[high];
    out.first = low, out.last = high;
    out.in_a_run = keeps_order_beyond(low, -1) || keeps_order_beyond(high, 1);
    // Functions paired or wanted across the bounds moved: neither side
    // counts them.
    const auto inside = [&](std::uint32_t w) { return out.below < w && w < out.above; };
    for (std::uint32_t x = low + 1; x < high; ++x) {
      if (x == s || (paired_[x] == no_function && (want_[x] == no_function || inside(want_[x])))) {
        out.source.push_back(x);
      }
    }
    looked += high - low;
    for (std::uint32_t w = out.below + 1; w < out.above; ++w) {
      if (w == t) continue;
      if (paired_target_[w] != no_function) {
        // A function paired in from elsewhere: the order does not hold here.
        const std::uint32_t from = paired_target_[w];
        if (from <= low || from >= high) out.in_a_run = false;
        continue;
      }
      const std::span<const std::uint32_t> rivals = claimants_.of(w);
      looked += rivals.size();
      if (std::ranges::all_of(rivals, [&](std::uint32_t c) { return low < c && c < high; })) {
        out.target.push_back(w);
      }
    }
    return out;
  }

  // A function at the place of `s` in the target that names another than
  // `t` for it. Where `t` lies elsewhere, the place lies in a run of pairs
  // that keep their order (three at least) and holds as many unpaired
  // functions in both builds, the one at the place of `s` in their order:
  // `s` moved while another took its place, or the body of `s` moved away
  // from code that kept its place. Or one there that calls
  // `t`, where more do than called `s` there in the source: the body of
  // `s` moved into `t` behind new code that kept the name and the place, or
  // that code is new beside `s` (unless both lie at the place, several
  // callers call `t` where `s` was called and none of those of `s` calls
  // the other: a wrapper of `t` put in beside it). Or, where only calls
  // name `t`, one that `t` calls where `s` called nothing there: new code
  // took the calls of `s`. Which of the two is `s`, no route tells: a
  // disagreement. The calls looked through are charged to the budget.
  Result<std::optional<std::uint32_t>> moved_behind(std::uint32_t s, std::uint32_t t) {
    std::uint64_t looked = 0;
    const Place place = place_of(s, t, looked);
    if (auto spent = budget_.spend(looked + place.source.size() + place.target.size() + 1); !spent) {
      return std::unexpected(spent.error());
    }
    looked = 0;
    if (place.below == no_function) return std::nullopt;
    const bool elsewhere = t <= place.below || t >= place.above;
    if (elsewhere && place.in_a_run && !place.target.empty() && place.source.size() == place.target.size()) {
      const auto k = std::ranges::find(place.source, s) - place.source.begin();
      return place.target[static_cast<std::size_t>(k)];
    }
    const auto calls = [&](const BuildFunctions& f, std::uint32_t from, std::uint32_t to) {
      return this->calls(f, from, to, looked);
    };
    std::size_t called_there = 0;
    bool calling_there = false;
    for (const std::uint32_t x : place.source) {
      if (x == s) continue;
      called_there += calls(a_, x, s) ? 1 : 0;
      calling_there = calling_there || calls(a_, s, x);
    }
    std::optional<std::uint32_t> found;
    std::size_t calling_t = 0;
    const bool alone = !calling_there && named_by_calls_alone(s, t);
    for (const std::uint32_t w : place.target) {
      if (calls(b_, w, t) && ++calling_t > called_there) {
        found = w;
        break;
      }
      if (alone && calls(b_, t, w)) {
        found = w;
        break;
      }
    }
    for ([[maybe_unused]] const std::uint32_t id : of_source(s)) ++looked;
    if (auto spent = budget_.spend(looked); !spent) return std::unexpected(spent.error());
    if (found && !elsewhere && called_by_several(s, t)) {
      KELBRIN_TRY(const bool contradicted, callers_contradict(s, *found));
      if (contradicted) return std::nullopt;
    }
    return found;
  }

  // Whether every live candidate naming `t` for `s` is a matched caller's
  // call or a matched callee's caller.
  bool named_by_calls_alone(std::uint32_t s, std::uint32_t t) const {
    return std::ranges::all_of(of_source(s), [&](std::uint32_t id) {
      const MatchCandidate& c = candidates_[id];
      return !c.live || c.target != t ||
             (c.derived && (c.route() == MatchRoute::kth_call || c.route() == MatchRoute::callers));
    });
  }

  // Whether every live candidate naming `t` for `s` is a datum's other
  // reader.
  bool named_by_data_alone(std::uint32_t s, std::uint32_t t) const {
    return std::ranges::all_of(of_source(s), [&](std::uint32_t id) {
      const MatchCandidate& c = candidates_[id];
      return !c.live || c.target != t || (c.derived && c.route() == MatchRoute::own_datum);
    });
  }

  // The function the order or the place of `s` names against `t`, if any.
  Result<std::optional<std::uint32_t>> placed_against(std::uint32_t s, std::uint32_t t) {
    if (order_belies(s, t)) return order_partner(s);
    KELBRIN_TRY(const std::optional<std::uint32_t> moved, moved_behind(s, t));
    if (moved) return moved;
    KELBRIN_TRY(const std::optional<std::uint32_t> crossed, crossed_with(s, t));
    if (crossed) return crossed;
    KELBRIN_TRY(const std::optional<std::uint32_t> inlined, inlined_in_place(s, t));
    if (inlined) return inlined;
    KELBRIN_TRY(const std::optional<std::uint32_t> body, body_called_by(s, t));
    if (body) return body;
    KELBRIN_TRY(const std::optional<std::uint32_t> caller, caller_inlined(s, t));
    if (caller) return caller;
    return wrapper_calling(s, t);
  }

  // `t` itself where it calls a paired function that `s` does not call but
  // an unpaired caller of `s` does (none a helper every function shares):
  // `t` is that caller with the body of `s` inlined into it, so the data
  // and code of `s` in it say nothing of which of the two it is. No route
  // tells: a disagreement. The calls looked at are charged to the budget.
  Result<std::optional<std::uint32_t>> caller_inlined(std::uint32_t s, std::uint32_t t) {
    if (!named_by_data_alone(s, t)) return std::nullopt;
    const std::span<const FunctionLink> cs = a_.calls.of(s), ct = b_.calls.of(t);
    std::uint64_t looked = 2 * (cs.size() + ct.size()) + 1;
    callees_s_.clear();
    for (const FunctionLink& c : cs) callees_s_.push_back(c.to);
    std::ranges::sort(callees_s_);
    callees_t_.clear();
    for (const FunctionLink& l : ct) {
      const std::uint32_t p = paired_target_[l.to];
      if (p == no_function || l.to == t || p == s) continue;
      if (callers_a_.of(p).size() * shared_helper_share >= a_.size()) continue;  // a helper all share
      if (!std::ranges::binary_search(callees_s_, p)) callees_t_.push_back(p);
    }
    std::ranges::sort(callees_t_);
    std::optional<std::uint32_t> found;
    if (!callees_t_.empty()) {
      const std::span<const std::uint32_t> of_s = callers_a_.of(s);
      for (std::size_t i = 0; i < std::min(of_s.size(), max_readers_weighed) && !found; ++i) {
        const std::uint32_t u = of_s[i];
        if (u == s || paired_[u] != no_function) continue;
        for (const FunctionLink& l : a_.calls.of(u)) {
          ++looked;
          if (std::ranges::binary_search(callees_t_, l.to)) {
            found = t;
            break;
          }
        }
      }
    }
    if (auto spent = budget_.spend(looked); !spent) return std::unexpected(spent.error());
    return found;
  }

  // Where only calls name `t` for `s`, an unpaired wrapper of `t`
  // (`wraps`) where the source has none of `s`: the name of `s` kept as a
  // wrapper of new code, its callers calling that code now (the wrapper
  // inlined into them), or of its old body moved there (which its code
  // does not tell). Which of the two is `s`, no route tells: a
  // disagreement; unless several matched callers call `t` where `s` was
  // called and `t` holds most of its code (the wrapper put in beside it).
  // The words looked at are charged to the budget.
  Result<std::optional<std::uint32_t>> wrapper_calling(std::uint32_t s, std::uint32_t t) {
    if (!named_by_calls_alone(s, t)) return std::nullopt;
    std::uint64_t looked = 0;
    std::optional<std::uint32_t> found = unpaired_wrapper(b_, callers_b_, paired_target_, t, looked);
    if (found && unpaired_wrapper(a_, callers_a_, paired_, s, looked)) found.reset();
    if (auto spent = budget_.spend(looked); !spent) return std::unexpected(spent.error());
    if (found && called_by_several(s, t)) {
      KELBRIN_TRY(const bool alike, share_code(s, t, 2));
      if (alike) found.reset();
    }
    return found;
  }

  // Where only calls name `t` for `s` and `t` holds little of the code of
  // `s`, an unpaired function `t` calls that holds most of it: the call
  // now goes to new code ahead of the body of `s` (a check first), which
  // is further on under its own name. Its place need not be known. Which
  // of the two is `s`, no route tells: a disagreement. The words compared
  // are charged to the budget.
  Result<std::optional<std::uint32_t>> body_called_by(std::uint32_t s, std::uint32_t t) {
    if (!named_by_calls_alone(s, t)) return std::nullopt;
    const std::span<const FunctionLink> ct = b_.calls.of(t);
    if (ct.empty()) return std::nullopt;
    a_.words_of(s, words_s_);
    b_.words_of(t, words_t_);
    std::ranges::sort(words_s_);
    std::ranges::sort(words_t_);
    std::uint64_t looked = words_s_.size() + words_t_.size() + ct.size() + 1;
    std::optional<std::uint32_t> found;
    if (!share_quarters(words_s_, words_t_, 3)) {
      for (const FunctionLink& c : ct) {
        const std::uint32_t u = c.to;
        if (u == t || paired_target_[u] != no_function) continue;
        b_.words_of(u, words_u_);
        std::ranges::sort(words_u_);
        looked += words_u_.size();
        if (share_quarters(words_s_, words_u_, 3) &&
            shared_words(words_s_, words_u_) > 2 * shared_words(words_s_, words_t_)) {
          found = u;
          break;
        }
      }
    }
    if (auto spent = budget_.spend(looked); !spent) return std::unexpected(spent.error());
    return found;
  }

  // The quarters of its words a function reached at a place told less
  // surely than by the codes' ends shares with its partner: most, and
  // three quarters beside an edit (where a call can go to new code).
  static std::size_t quarters_shared(LinkTold told) { return told == LinkTold::beside_an_edit ? 3 : 2; }

  // Whether `s` and `t` share `quarters` quarters of the words of the
  // longer of the two, charged to the budget.
  Result<bool> share_code(std::uint32_t s, std::uint32_t t, std::size_t quarters) {
    KELBRIN_TRY(const std::size_t shared, code_shared(s, t));
    return 4 * shared >= quarters * longer_;
  }

  // What two functions' code is compared by: their instruction words, or
  // the kinds of their instructions two in a row (where a field moved or
  // registers changed, every word differs and the kinds stay).
  enum class Measure { words, kinds };

  Result<std::size_t> shared_by(Measure m, std::uint32_t s, std::uint32_t t) {
    return m == Measure::words ? code_shared(s, t) : kinds_shared(s, t);
  }

  // Whether an unpaired function within `max_order_reach` of `t`, outside
  // the gap (`in_gap` of a place and whether it is the target's), shares
  // `twelfths` of the code of `s`, more than three
  // quarters of the `shared` words of the two, and as large a part of the
  // longer of them as the two share of `longer` (a near copy beside it
  // shares less of it); or one of `s` so of the code of `t`.
  template <class InGap>
  Result<bool> rival_nearby(Measure m, std::size_t twelfths, std::uint32_t s, std::uint32_t t, std::size_t shared,
                            std::size_t longer, InGap in_gap) {
    const auto rivals = [&](std::size_t also) {
      return 12 * also >= twelfths * longer_ && 4 * also > 3 * shared && also * longer >= shared * longer_;
    };
    for (const int side : {-1, 1}) {
      for (std::uint32_t d = 1; d <= max_order_reach; ++d) {
        const std::int64_t x = std::int64_t{t} + side * std::int64_t{d}, y = std::int64_t{s} + side * std::int64_t{d};
        if (x >= 0 && x < std::int64_t(b_.size()) && paired_target_[std::size_t(x)] == no_function &&
            !in_gap(x, true)) {
          KELBRIN_TRY(const std::size_t also, shared_by(m, s, std::uint32_t(x)));
          if (rivals(also)) return true;
        }
        if (y >= 0 && y < std::int64_t(a_.size()) && paired_[std::size_t(y)] == no_function && !in_gap(y, false)) {
          KELBRIN_TRY(const std::size_t also, shared_by(m, std::uint32_t(y), t));
          if (rivals(also)) return true;
        }
      }
    }
    return false;
  }

  // The words `s` and `t` share, each occurrence once, and (`longer_`)
  // the words of the longer of the two, charged to the budget.
  Result<std::size_t> code_shared(std::uint32_t s, std::uint32_t t) {
    a_.words_of(s, words_x_);
    b_.words_of(t, words_y_);
    if (auto spent = budget_.spend(words_x_.size() + words_y_.size() + 1); !spent) return std::unexpected(spent.error());
    std::ranges::sort(words_x_);
    std::ranges::sort(words_y_);
    longer_ = std::max(words_x_.size(), words_y_.size());
    return shared_words(words_x_, words_y_);
  }

  // The kinds two in a row `s` and `t` share, each occurrence once, and
  // (`longer_`) the pairs of the longer of the two, charged to the budget.
  Result<std::size_t> kinds_shared(std::uint32_t s, std::uint32_t t) {
    a_.kinds_of(s, words_x_);
    b_.kinds_of(t, words_y_);
    if (auto spent = budget_.spend(words_x_.size() + words_y_.size() + 1); !spent) return std::unexpected(spent.error());
    for (std::vector<std::uint32_t>* kinds : {&words_x_, &words_y_}) {
      std::vector<std::uint32_t>& k = *kinds;
      for (std::size_t i = 0; i + 1 < k.size(); ++i) k[i] = k[i] * 0x9E37'79B1u ^ k[i + 1];
      if (k.size() > 1) k.pop_back();
      std::ranges::sort(k);
    }
    longer_ = std::max(words_x_.size(), words_y_.size());
    return shared_words(words_x_, words_y_);
  }

  // Words two sorted lists share, each occurrence once.
  static std::size_t shared_words(std::span<const std::uint32_t> x, std::span<const std::uint32_t> y) {
    std::size_t n = 0;
    for (std::size_t i = 0, j = 0; i < x.size() && j < y.size();) {
      if (x[i] < y[j]) {
        ++i;
      } else if (y[j] < x[i]) {
        ++j;
      } else {
        ++n, ++i, ++j;
      }
    }
    return n;
  }

  // Whether the sorted words `x` and `y` share `quarters` quarters of the
  // longer.
  static bool share_quarters(std::span<const std::uint32_t> x, std::span<const std::uint32_t> y,
                             std::size_t quarters) {
    return 4 * shared_words(x, y) >= quarters * std::max(x.size(), y.size());
  }

  // A function at the place of one that `s` calls, a place `s` paired with
  // `t` bounds, that calls what `t` calls at the call that corresponds,
  // where no other function there called it in the source: the body of `s`
  // moved to `t` while new code in its place, the body inlined into it,
  // calls what the body called. Its own place need not be known: code
  // around it that changed leaves none. Which of the two is `s`, no route
  // tells: a disagreement, which holds once seen (the place it was seen in
  // may close when other functions there pair without `s`). The calls and
  // places looked through are charged to the budget.
  Result<std::optional<std::uint32_t>> inlined_in_place(std::uint32_t s, std::uint32_t t) {
    if (inlined_for_[s] == t) return inlined_by_[s];
    if (!same_code(s, t) || (paired_[s] != no_function && paired_[s] != t) ||
        (paired_target_[t] != no_function && paired_target_[t] != s)) {
      return std::nullopt;
    }
    const std::span<const FunctionLink> cs = a_.calls.of(s), ct = b_.calls.of(t);
    if (cs.empty() || ct.empty()) return std::nullopt;
    a_.words_of(s, words_s_);
    b_.words_of(t, words_t_);
    if (auto spent = budget_.spend(words_s_.size() + words_t_.size() + cs.size() + ct.size() + 1); !spent) {
      return std::unexpected(spent.error());
    }
    const std::uint32_t was_paired = paired_[s];
    // The place of a callee as it is with `s` paired with `t`.
    paired_[s] = t;
    paired_target_[t] = s;
    std::optional<std::uint32_t> found;
    std::uint64_t looked = 0;
    for (const auto& [ks, kt] : align_links(cs, ct, words_s_, words_t_)) {
      const std::uint32_t x = cs[ks].to, y = ct[kt].to;
      if (x == s || y == t || (x > s ? x - s : s - x) > max_order_reach) continue;
      const Place place = place_of(x, y, looked);
      if (place.below != t && place.above != t) continue;
      if (const std::optional<std::uint32_t> w = caller_at_place(place, x, y, looked)) {
        found = w;
        break;
      }
    }
    if (was_paired == no_function) {
      paired_[s] = no_function;
      paired_target_[t] = no_function;
    }
    if (auto spent = budget_.spend(looked); !spent) return std::unexpected(spent.error());
    if (found) {
      inlined_for_[s] = t;
      inlined_by_[s] = *found;
    }
    return found;
  }

  // Where only seeds name `t` for `s`, `t` lies outside the place of `s`
  // (between runs of pairs in order) and that place holds the partner `w`, named so too, of a look-alike `x`
  // of `s` whose own place holds `t`, `w` and `t` look-alikes too: the two
  // pairs cross, each where the order puts
  // the other (dbmate.exe's `(*Int8MemoTable).WriteOutSubset` and
  // `(*Uint8MemoTable).WriteOutSubset` from 2.17.0 to 2.24.0, a compiler's
  // new code for each the other's old, byte for byte). Which of the two is
  // `s`, code or order, no route tells: a disagreement for both, which
  // holds once seen. The places and words looked at are charged to the
  // budget.
  Result<std::optional<std::uint32_t>> crossed_with(std::uint32_t s, std::uint32_t t) {
    if (crossed_for_[s] == t) return crossed_by_[s];
    if (!seeded_alone(s, t)) return std::nullopt;
    std::uint64_t looked = 0;
    // A place between runs of pairs that keep their order on both sides.
    const auto ordered = [&](const Place& p) {
      looked += 2 * max_order_reach;
      return p.below != no_function && keeps_order_beyond(p.first, -1) && keeps_order_beyond(p.last, 1);
    };
    const Place place = place_of(s, t, looked);
    std::optional<std::uint32_t> found;
    if (ordered(place) && (t <= place.below || t >= place.above)) {
      const auto alike = [&](const BuildFunctions& f, std::uint32_t p, std::uint32_t q) {
        f.words_of(p, words_s_);
        f.words_of(q, words_t_);
        std::ranges::sort(words_s_);
        std::ranges::sort(words_t_);
        looked += words_s_.size() + words_t_.size();
        return share_quarters(words_s_, words_t_, 3);
      };
      for (std::uint32_t w = place.below + 1; w < place.above && !found; ++w) {
        const std::uint32_t x = paired_target_[w];
        if (x == no_function || x == s || !seeded_alone(x, w)) continue;
        const Place theirs = place_of(x, w, looked);
        if (!ordered(theirs) || (w > theirs.below && w < theirs.above)) continue;
        if (t <= theirs.below || t >= theirs.above) continue;
        if (alike(a_, s, x) && alike(b_, t, w)) found = w;
      }
      looked += place.above - place.below;
    }
    if (auto spent = budget_.spend(looked + 1); !spent) return std::unexpected(spent.error());
    if (found) {
      const std::uint32_t x = paired_target_[*found];
      crossed_for_[s] = t, crossed_by_[s] = *found;
      crossed_for_[x] = *found, crossed_by_[x] = t;
      enqueue(x);
    }
    return found;
  }

  // Whether only seeds name `t` for `s`.
  bool seeded_alone(std::uint32_t s, std::uint32_t t) {
    const Tally* tally = tally_of(s, t);
    return tally != nullptr && tally->seeded > 0 && tally->derived == 0;
  }

  // Whether `from` calls `to`, its calls counted into `looked`.
  bool calls(const BuildFunctions& f, std::uint32_t from, std::uint32_t to, std::uint64_t& looked) const {
    const std::span<const FunctionLink> links = f.calls.of(from);
    looked += links.size();
    return std::ranges::any_of(links, [&](const FunctionLink& c) { return c.to == to; });
  }

  // The first function at `place` in the target that calls `t`, where more
  // there do than called `s` there in the source.
  std::optional<std::uint32_t> caller_at_place(const Place& place, std::uint32_t s, std::uint32_t t,
                                               std::uint64_t& looked) const {
    std::size_t called_there = 0, calling_t = 0;
    for (const std::uint32_t x : place.source) {
      if (x != s && calls(a_, x, s, looked)) ++called_there;
    }
    for (const std::uint32_t w : place.target) {
      if (calls(b_, w, t, looked) && ++calling_t > called_there) return w;
    }
    return std::nullopt;
  }

  bool weighed_alone(std::uint32_t s, std::uint32_t t) const { return same_code(s, t) && through_one_pair(s, t); }

  // Aligns the calls of a partner weighed alone, once per pair, charged to
  // the budget as a pair's alignment is.
  Result<void> weigh_calls(std::uint32_t s, std::uint32_t t) {
    if (!weighed_alone(s, t) || calls_belie_.contains(std::make_pair(s, t))) return {};
    a_.words_of(s, words_s_);
    b_.words_of(t, words_t_);
    const std::span<const FunctionLink> cs = a_.calls.of(s), ct = b_.calls.of(t);
    if (auto spent = budget_.spend(words_s_.size() + words_t_.size() + cs.size() + ct.size() + 1); !spent) {
      return spent;
    }
    bool belied = false;
    for (const auto& [ks, kt] : align_links(cs, ct, words_s_, words_t_)) {
      if (!fits_code(cs[ks].to, ct[kt].to) || seeded_elsewhere(cs[ks].to, ct[kt].to)) {
        belied = true;
        break;
      }
    }
    calls_belie_.emplace(std::make_pair(s, t), belied);
    return {};
  }

  bool same_code(std::uint32_t s, std::uint32_t t) const {
    return a_.code_known[s] && b_.code_known[t] && a_.code[s] == b_.code[t];
  }

  // Whether a seed pairs `s` with another target, or `t` with another
  // source (seeds that disagree among themselves say nothing here).
  bool seeded_elsewhere(std::uint32_t s, std::uint32_t t) const {
    const std::uint32_t ts = seeded_target_[s], st = seeded_source_[t];
    return (ts != no_function && ts != several_seeded && ts != t) ||
           (st != no_function && st != several_seeded && st != s);
  }

  // Whether every live candidate naming `t` for `s` came through one pair.
  bool through_one_pair(std::uint32_t s, std::uint32_t t) const {
    std::uint32_t via = no_function;
    for (const std::uint32_t id : of_source(s)) {
      const MatchCandidate& c = candidates_[id];
      if (!c.live || c.target != t) continue;
      if (!c.derived || (via != no_function && c.via_source != via)) return false;
      via = c.via_source;
    }
    return true;
  }

  // The step each pair is reported by (a candidate id by source; no_id
  // where none grounds it), chosen so that every chain of steps ends at a
  // seed: a pair is grounded by a candidate that came through a pair
  // grounded before it, seeds first, then by the best rank on offer
  // (step_of's), nearest the seeds first.
  std::vector<std::uint32_t> grounded_steps() const {
    std::vector<std::uint32_t> step(a_.size(), no_id);
    // By via source, the live candidates naming a pair that came through it.
    std::vector<std::uint32_t> first(a_.size() + 1, 0);
    const auto naming_pair = [&](const MatchCandidate& c) {
      return c.live && paired_[c.source] == c.target && (!c.derived || paired_[c.via_source] != no_function);
    };
    for (std::uint32_t s = 0; s < a_.size(); ++s) {
      if (paired_[s] == no_function) continue;
      for (const std::uint32_t id : of_source(s)) {
        const MatchCandidate& c = candidates_[id];
        if (naming_pair(c) && c.derived) ++first[c.via_source + 1];
      }
    }
    for (std::size_t k = 1; k < first.size(); ++k) first[k] += first[k - 1];
    std::vector<std::uint32_t> through(first.back());
    std::array<std::deque<std::uint32_t>, 4> ready;  // candidate ids by rank
    for (std::uint32_t s = 0; s < a_.size(); ++s) {
      if (paired_[s] == no_function) continue;
      for (const std::uint32_t id : of_source(s)) {
        const MatchCandidate& c = candidates_[id];
        if (!naming_pair(c)) continue;
        if (c.derived) {
          through[first[c.via_source]++] = id;
        } else {
          ready[0].push_back(id);
        }
      }
    }
    // Each start moved to the next one's: back in place.
    std::shift_right(first.begin(), first.end(), 1);
    first[0] = 0;
    for (;;) {
      const auto q = std::ranges::find_if(ready, [](const auto& d) { return !d.empty(); });
      if (q == ready.end()) break;
      const std::uint32_t id = q->front();
      q->pop_front();
      const std::uint32_t s = candidates_[id].source;
      if (step[s] != no_id) continue;
      step[s] = id;
      for (std::uint32_t k = first[s]; k < first[s + 1]; ++k) {
        const MatchCandidate& c = candidates_[through[k]];
        if (step[c.source] == no_id) ready[step_rank(c)].push_back(through[k]);
      }
    }
    return step;
  }

  // Code that says little of its function ties nothing that the order of
  // functions puts elsewhere: a pair standing on such a seed alone (nothing
  // else names it) is taken apart where its target lies outside the place
  // of its source (between the partners of its nearest paired neighbours
  // that keep their order), or where the nearest paired neighbours of each,
  // in either build, are paired far from the other (buf.exe's
  // `sync.(*Map).Store` from 1.30.0 to 1.76.0, tied by the code of a wrapper
  // forwarding four arguments to `text/template.(*Template).Execute`).
  Result<void> part_weak_seeds(const std::vector<std::pair<SeedPair, std::uint32_t>>& weak) {
    std::uint64_t looked = 0;
    std::vector<std::uint32_t> apart;
    for (const auto& [seed, id] : weak) {
      const std::uint32_t s = seed.source, t = seed.target;
      if (paired_[s] != t || !candidates_[id].live) continue;
      const Tally* tally = tally_of(s, t);
      if (tally->derived > 0 || tally->seeded > 1) continue;
      // A neighbour paired through the seed's own pair says nothing of it.
      const auto through_seed = [&](std::uint32_t x, std::uint32_t y) { return stands_through(x, y, s, looked); };
      const Place place = place_of(s, t, looked);
      const bool outside = place.below != no_function && (t <= place.below || t >= place.above);
      const auto through_seed_target = [&](std::uint32_t y, std::uint32_t x) { return through_seed(x, y); };
      if (outside || (neighbours_elsewhere(paired_, s, t, through_seed, looked) &&
                      neighbours_elsewhere(paired_target_, t, s, through_seed_target, looked))) {
        apart.push_back(id);
      }
    }
    for (const std::uint32_t id : apart) withdraw(id);
    if (auto spent = budget_.spend(looked + weak.size() + 1); !spent) return spent;
    return settle();
  }

  // Whether the step the pair of `x` and `y` is reported by came through
  // the pair of `s`.
  bool stands_through(std::uint32_t x, std::uint32_t y, std::uint32_t s, std::uint64_t& looked) const {
    const MatchCandidate* step = step_if_any(x, y, &looked);
    return step != nullptr && step->derived && step->via_source == s;
  }

  static int step_rank(const MatchCandidate& c) {
    return !c.derived ? 0 : c.refuted ? 3 : c.route() == MatchRoute::neighbours ? 2 : 1;
  }

  const MatchCandidate& step_of(std::uint32_t s, std::uint32_t t) const { return *step_if_any(s, t); }

  // The step of `s` and `t` among the live candidates naming them, none
  // where there are none; the candidates looked through counted into
  // `looked` where given.
  const MatchCandidate* step_if_any(std::uint32_t s, std::uint32_t t, std::uint64_t* looked = nullptr) const {
    // A seed first; then the first pair that named it by what the pair's
    // code reaches, then by the order of functions alone (what a
    // look-alike's place says: partner_relocation.cpp), then one the data
    // refute.
    const MatchCandidate* best = nullptr;
    for (const std::uint32_t id : of_source(s)) {
      if (looked != nullptr) ++*looked;
      const MatchCandidate& c = candidates_[id];
      if (!c.live || c.target != t) continue;
      if (best == nullptr || step_rank(c) < step_rank(*best)) best = &c;
    }
    return best;
  }

  // Whether live calls of several matched callers name the pair.
  bool called_by_several(std::uint32_t s, std::uint32_t t) const {
    std::uint32_t via = no_function;
    for (const std::uint32_t id : of_source(s)) {
      const MatchCandidate& c = candidates_[id];
      if (!c.live || c.target != t || c.route() != MatchRoute::kth_call) continue;
      if (via != no_function && c.via_source != via) return true;
      via = c.via_source;
    }
    return false;
  }

  // A source function whose exported name, its own alone, the target
  // exports at a place no listed function starts at (a leaf the exception
  // table leaves out: postgres.exe 18.0's `get_collation_actual_version`,
  // now a few tail calls, one of them to `get_collation_actual_version_libc`,
  // which took its body and its import): the name says where it is, and no
  // listed function is its partner, whatever else names one. The other way
  // round too: a target function whose exported name the source exports at
  // such a place is that leaf's, no listed source function's.
  Result<void> place_unlisted_names() {
    if (auto spent = budget_.spend(a_.exports.size() + b_.exports.size() + b_.unlisted_exports.size() +
                                   a_.unlisted_exports.size() + 1);
        !spent) {
      return spent;
    }
    // Each function whose exported name, its own alone, `there` holds once,
    // and the place `there` holds it at.
    const auto named_once = [](const std::vector<FunctionTie>& here, const std::vector<FunctionTie>& there,
                               auto&& name) {
      for (std::size_t i = 0; i < here.size(); ++i) {
        const std::uint64_t key = here[i].key;
        if ((i > 0 && here[i - 1].key == key) || (i + 1 < here.size() && here[i + 1].key == key)) continue;
        const auto [lo, hi] = std::ranges::equal_range(there, key, {}, &FunctionTie::key);
        if (hi - lo == 1) name(here[i].function, lo->function);
      }
    };
    named_once(a_.exports, b_.unlisted_exports, [&](std::uint32_t s, std::uint32_t at) {
      named_at_[s] = at;
      blocked_[s] = 1;
    });
    named_once(b_.exports, a_.unlisted_exports, [&](std::uint32_t t, std::uint32_t at) { leaf_named_[t] = at; });
    return {};
  }

  std::optional<MatchConflict> conflict_of(std::uint32_t s) const {
    const Voices v = voices(s);
    // The voices in order: the seeds, the code's family, the pairs before.
    std::vector<std::pair<std::uint32_t, MatchRoute>> said;
    for (const std::uint32_t t : v.seeded) said.emplace_back(t, step_of(s, t).route());
    if (family_kept_[s] && (!v.seeded.empty() || !v.derived.empty())) {
      if (const std::optional<std::uint32_t> member = family_member(s)) said.emplace_back(*member, MatchRoute::same_code);
    }
    for (const std::uint32_t t : v.derived) said.emplace_back(t, step_of(s, t).route());
    for (const std::uint32_t t : v.refuted) said.emplace_back(t, step_of(s, t).route());
    const bool silent = v.seeded.empty() && v.derived.empty() && v.refuted.empty();
    if (const std::uint32_t at = named_at_[s]; at != no_function) {
      return silent ? MatchConflict{a_.starts[s], at, MatchRoute::export_name, at, MatchRoute::export_name, 0}
                    : MatchConflict{a_.starts[s], b_.starts[said[0].first], said[0].second, at,
                                    MatchRoute::export_name, 0};
    }
    const std::uint32_t left = partner(s, v);
    if (!silent && left != no_function && !blocked_[s] && leaf_named_[left] != no_function) {
      return MatchConflict{a_.starts[s], b_.starts[left], step_of(s, left).route(), b_.starts[left],
                           MatchRoute::export_name, leaf_named_[left]};
    }
    // As the last weighing of `s` placed it: the state it was weighed in
    // may have moved on since.
    if (!silent && left != no_function && !blocked_[s] && placed_for_[s] == left && placed_by_[s] != no_function) {
      return MatchConflict{a_.starts[s], b_.starts[left], step_of(s, left).route(), b_.starts[placed_by_[s]],
                           MatchRoute::neighbours, 0};
    }
    if (!silent && (left == no_function || blocked_[s] || !stands_alone(s, left))) {
      for (std::size_t k = 1; k < said.size(); ++k) {
        if (said[k].first != said[0].first) {
          return MatchConflict{a_.starts[s], b_.starts[said[0].first], said[0].second, b_.starts[said[k].first],
                               said[k].second, 0};
        }
      }
      // A call or reference whose data say otherwise.
      if (!v.refuted.empty()) {
        return MatchConflict{a_.starts[s], b_.starts[said[0].first], said[0].second, b_.starts[said[0].first],
                             MatchRoute::own_datum, 0};
      }
      if (said.size() == 1 && !stands_alone(s, said[0].first)) {
        return MatchConflict{a_.starts[s], b_.starts[said[0].first], said[0].second, b_.starts[said[0].first],
                             MatchRoute::kth_call, 0};
      }
      // Routes that kept taking one pair apart and making it again.
      if (blocked_[s] && !said.empty()) {
        return MatchConflict{a_.starts[s], b_.starts[said[0].first], said[0].second, b_.starts[said[0].first],
                             said.back().second, 0};
      }
    }
    const std::uint32_t t = want_[s];
    if (const std::span<const std::uint32_t> rivals = t != no_function ? claimants_.of(t) : std::span<const std::uint32_t>{};
        rivals.size() > 1) {
      const std::uint32_t rival = rivals[0] == s ? rivals[1] : rivals[0];
      const MatchRoute mine = step_of(s, t).route();
      return MatchConflict{a_.starts[s], b_.starts[t], mine, b_.starts[t], step_of(rival, t).route(), a_.starts[rival]};
    }
    return std::nullopt;
  }

  // A target function with the code of `s`.
  // Whether other functions of the source have the code of `s`.
  bool twinned(std::uint32_t s) const { return twinned_in(a_, a_codes_, s); }

  // Whether other functions of `f` (sorted by their code in `codes`) have
  // the code of its function `i`.
  static bool twinned_in(const BuildFunctions& f, const SortedBy& codes, std::uint32_t i) {
    return f.code_known[i] && codes.with(f.code[i]).size() > 1;
  }

  // Whether the data `s` and `t` (of one shape) reference, in order, have
  // as many readers in both builds: a datum read by a function more has
  // code that may have taken the place of `s` (its body inlined into a
  // function that kept its name). Data read by more than
  // `max_readers_counted` functions in both (a runtime's flags, read
  // everywhere) gain and lose readers with any change anywhere, and say
  // nothing of this one. Charged to the budget.
  Result<bool> readers_kept(std::uint32_t s, std::uint32_t t) {
    const std::span<const FunctionLink> ds = a_.data_refs.of(s), dt = b_.data_refs.of(t);
    if (auto spent = budget_.spend(ds.size() + 1); !spent) return std::unexpected(spent.error());
    if (ds.size() != dt.size()) return false;
    for (std::size_t k = 0; k < ds.size(); ++k) {
      const std::size_t ua = a_.users_of(ds[k].to).size(), ub = b_.users_of(dt[k].to).size();
      if (ua > max_readers_counted && ub > max_readers_counted) continue;
      if (ua != ub) return false;
    }
    return true;
  }

  // Whether each function `s` calls and the one `t` calls in its place
  // have as many callers in both builds (as `readers_kept` for data), one
  // at least of `max_readers_counted` callers or fewer: a callee called by
  // a function more may be called by code that took the place of `s`;
  // not where none of its unpaired callers lies within `max_order_reach`
  // of `s` (or of `t`: duckdb.dll 1.4.4 -> 1.5.6's `DataChunk::ToString`,
  // called by new code far from `DataChunk::Print`).
  bool callers_of_callees_kept(std::uint32_t s, std::uint32_t t) const {
    const std::span<const FunctionLink> cs = a_.calls.of(s), ct = b_.calls.of(t);
    if (cs.size() != ct.size()) return false;
    const auto unpaired_near = [](const Callers& callers, const std::vector<std::uint32_t>& paired,
                                  std::uint32_t callee, std::uint32_t self) {
      return std::ranges::any_of(callers.of(callee), [&](std::uint32_t c) {
        const std::uint32_t apart = c > self ? c - self : self - c;
        return c != self && paired[c] == no_function && apart < max_order_reach;
      });
    };
    bool weighed = false;
    for (std::size_t k = 0; k < cs.size(); ++k) {
      const std::size_t ua = callers_a_.of(cs[k].to).size(), ub = callers_b_.of(ct[k].to).size();
      if (ua > max_readers_counted && ub > max_readers_counted) continue;
      if (ua != ub && (ua > max_readers_counted || ub > max_readers_counted ||
                       unpaired_near(callers_a_, paired_, cs[k].to, s) ||
                       unpaired_near(callers_b_, paired_target_, ct[k].to, t))) {
        return false;
      }
      weighed = true;
    }
    return weighed;
  }

  // Whether other functions of the target have the code of `t`.
  bool twinned_in_target(std::uint32_t t) const { return twinned_in(b_, b_codes_, t); }

  // Whether `s` and `t` differ in shape and an unpaired function of the
  // target has that of `s`, or one of the source that of `t`: the body
  // is kept elsewhere, its constants aside (llama.dll's
  // `llm_graph_input_attn_k_dsa` constructor, moved, a new one of another
  // shape at its old place). A shape of more than `max_readers_counted`
  // functions (a getter's, a thunk's) is no one function's.
  bool shape_kept_elsewhere(std::uint32_t s, std::uint32_t t) const {
    if (!a_.code_known[s] || !b_.code_known[t] || a_.shape[s] == b_.shape[t]) return false;
    const auto kept = [](std::uint64_t shape, const SortedBy& shapes, const std::vector<std::uint32_t>& paired) {
      const std::span<const std::uint32_t> in = shapes.with(shape);
      return in.size() <= max_readers_counted &&
             std::ranges::any_of(in, [&](std::uint32_t f) { return paired[f] == no_function; });
    };
    return kept(a_.shape[s], b_shapes_, paired_target_) || kept(b_.shape[t], a_shapes_, paired_);
  }

  std::optional<std::uint32_t> family_member(std::uint32_t s) const {
    const std::span<const std::uint32_t> in = b_codes_.with(a_.code[s]);
    if (in.empty()) return std::nullopt;
    return in.front();
  }

  Result<void> propose(MatchCandidate c) {
    if (auto spent = budget_.spend(1); !spent) return spent;
    const std::uint32_t id = static_cast<std::uint32_t>(candidates_.size());
    c.derived = c.via_source != no_function;
    // A pair naming itself (a function calling or taking its own address)
    // says nothing it did not say already.
    if (c.derived && c.via_source == c.source && paired_[c.source] == c.target) return {};
    // A place among neighbours counts listed functions alone: where the two
    // builds hold a different number of leaves between a function and the
    // pair it is placed from, its place there says nothing (a function now
    // a leaf, which the target's exception table leaves out, puts the one
    // before it at its place).
    if (c.derived && c.route() == MatchRoute::neighbours &&
        a_.leaves_between(a_.starts[c.source], a_.starts[c.via_source]) !=
            b_.leaves_between(b_.starts[c.target], b_.starts[paired_[c.via_source]])) {
      return {};
    }
    Tally* tally = tally_of(c.source, c.target);
    if (tally == nullptr) {
      if (tally_count_[c.source] == max_partners_named) {
        // So many partners named are a disagreement, whatever the rest say.
        blocked_[c.source] = 1;
        enqueue(c.source);
        return {};
      }
      tally = &add_tally(c.source, c.target);
    }
    ++(c.refuted ? tally->refuted : c.derived ? tally->derived : tally->seeded);
    candidates_.push_back(c);
    if (of_source_last_[c.source] == no_id) {
      of_source_first_[c.source] = id;
    } else {
      candidates_[of_source_last_[c.source]].next_of_source = id;
    }
    of_source_last_[c.source] = id;
    if (c.derived) note_produced(c.via_source, id);
    enqueue(c.source);
    return {};
  }

  Tally* tally_of(std::uint32_t s, std::uint32_t t) {
    for (std::uint32_t k = tally_first_[s]; k != no_id; k = tallies_[k].next) {
      if (tallies_[k].target == t) return &tallies_[k];
    }
    return nullptr;
  }

  // A tally after the others of `s`, so that its voices keep the order
  // they were first heard in.
  Tally& add_tally(std::uint32_t s, std::uint32_t t) {
    const auto k = static_cast<std::uint32_t>(tallies_.size());
    tallies_.push_back({t, 0, 0, 0, no_id});
    std::uint32_t* last = &tally_first_[s];
    while (*last != no_id) last = &tallies_[*last].next;
    *last = k;
    ++tally_count_[s];
    return tallies_.back();
  }

  // Candidate `id` was proposed through the pair of `s` (or leans on it).
  void note_produced(std::uint32_t s, std::uint32_t id) {
    const auto k = static_cast<std::uint32_t>(produced_.size());
    produced_.push_back({id, no_id});
    if (produced_last_[s] == no_id) {
      produced_first_[s] = k;
    } else {
      produced_[produced_last_[s]].next = k;
    }
    produced_last_[s] = k;
  }

  void withdraw(std::uint32_t id) {
    MatchCandidate& c = candidates_[id];
    if (!c.live) return;
    c.live = false;
    Tally* it = tally_of(c.source, c.target);
    --(c.refuted ? it->refuted : c.derived ? it->derived : it->seeded);
    enqueue(c.source);
  }

  void enqueue(std::uint32_t s) {
    if (queued_[s]) return;
    queued_[s] = 1;
    queue_.push_back(s);
  }

  // The partner `s` wants (none where its voices leave none) and the
  // targets it contests: the one it wants or, where its voices disagree,
  // every target they name, which is then no other source's alone.
  void set_want(std::uint32_t s, std::uint32_t t, const Voices* disputed = nullptr) {
    std::vector<std::uint32_t> claims;
    if (t != no_function) {
      claims.push_back(t);
    } else if (disputed != nullptr) {
      claims = disputed->seeded;
      for (const auto* named : {&disputed->derived, &disputed->refuted}) {
        for (const std::uint32_t d : *named) {
          if (std::ranges::find(claims, d) == claims.end()) claims.push_back(d);
        }
      }
      std::ranges::sort(claims);
    }
    want_[s] = t;
    if (std::ranges::equal(claims, claims_.of(s))) return;
    for (const std::uint32_t old : claims_.of(s)) {
      if (std::ranges::binary_search(claims, old)) continue;
      claimants_.erase(old, s);
      for (const std::uint32_t other : claimants_.of(old)) enqueue(other);
    }
    for (const std::uint32_t now : claims) {
      const std::span<const std::uint32_t> list = claimants_.of(now);
      if (std::ranges::find(list, s) != list.end()) continue;
      for (const std::uint32_t other : list) enqueue(other);
      claimants_.push_back(now, s);
    }
    claims_.assign(s, std::move(claims));
  }

  // The order of functions around `s` changed: those whose place it may
  // bound weigh again.
  void enqueue_neighbours(std::uint32_t s) {
    for (std::uint32_t d = 1; d <= max_order_reach; ++d) {
      if (s >= d) enqueue(s - d);
      if (s + d < a_.size()) enqueue(s + d);
    }
  }

  void unpair(std::uint32_t s) {
    const std::uint32_t t = paired_[s];
    paired_[s] = no_function;
    paired_target_[t] = no_function;
    enqueue_neighbours(s);
    std::uint32_t k = produced_first_[s];
    produced_first_[s] = produced_last_[s] = no_id;
    for (; k != no_id; k = produced_[k].next) withdraw(produced_[k].id);
  }

  Result<void> pair(std::uint32_t s, std::uint32_t t) {
    paired_[s] = t;
    paired_target_[t] = s;
    enqueue_neighbours(s);
    // A function paired is no other's partner against its pair any more.
    for (const std::uint32_t x : objected_.of(t)) enqueue(x);
    if (++pairings_[s] > max_pairings_per_function) {
      blocked_[s] = 1;
      unpair(s);
      set_want(s, no_function);
      return {};
    }
    return produce(s, t);
  }

  Result<void> produce(std::uint32_t s, std::uint32_t t) {
    // Calls and references of the pair, aligned.
    a_.words_of(s, words_s_);
    b_.words_of(t, words_t_);
    const std::span<const std::uint32_t> ws = words_s_, wt = words_t_;
    if (auto spent = budget_.spend(ws.size() + wt.size()); !spent) return spent;
    // The data the pair references at places that correspond.
    const std::span<const FunctionLink> ds = a_.data_refs.of(s), dt = b_.data_refs.of(t);
    if (auto spent = budget_.spend(ds.size() + dt.size() + 1); !spent) return spent;
    const auto data_aligned = align_links(ds, dt, ws, wt, &anchored_data_);
    if (auto spent = budget_.spend(anchored_data_.work); !spent) return spent;
    // Data at places told by the code between anchors or the edits name
    // only what a table at them holds: a datum's other reader is told by
    // sure places alone, as are the data the pair holds alike.
    const auto sure = [&](std::size_t k) { return anchored_data_.told[k] == LinkTold::by_ends; };
    same_data_.clear();
    for (std::size_t k = 0; k < data_aligned.size(); ++k) {
      if (sure(k)) same_data_.emplace_back(ds[data_aligned[k].first].to, dt[data_aligned[k].second].to);
    }
    std::ranges::sort(same_data_);
    same_data_by_target_ = same_data_;
    std::ranges::sort(same_data_by_target_, {}, &DataPair::second);
    const auto links = [&](const LinkTable& x, const LinkTable& y, MatchRoute route) -> Result<void> {
      const std::span<const FunctionLink> cs = x.of(s), ct = y.of(t);
      if (auto spent = budget_.spend(cs.size() + ct.size() + 1); !spent) return spent;
      const auto aligned = align_links(cs, ct, ws, wt, route == MatchRoute::kth_call ? &anchored_ : nullptr);
      if (route == MatchRoute::kth_call) {
        if (auto spent = budget_.spend(anchored_.work); !spent) return spent;
      }
      // Where a link reaches the code the other build's next or previous
      // link reaches, and not the code of the one it corresponds to, the
      // places correspond one off (a call put in and another taken out
      // among calls alike, which read the same): the links around it that
      // reach no code of their own correspondent, up to links that do, are
      // told by nothing.
      const auto in_phase = [&](std::size_t k) {
        return same_code(cs[aligned[k].first].to, ct[aligned[k].second].to);
      };
      off_phase_.assign(aligned.size(), 0);
      for (std::size_t k = 0; k + 1 < aligned.size(); ++k) {
        const std::uint32_t x = cs[aligned[k].first].to, y = ct[aligned[k].second].to;
        const std::uint32_t x2 = cs[aligned[k + 1].first].to, y2 = ct[aligned[k + 1].second].to;
        if (in_phase(k) && in_phase(k + 1)) continue;
        if (!same_code(x, y2) && !same_code(x2, y)) continue;
        for (std::size_t j = k + 1; j-- > 0 && !in_phase(j) && !off_phase_[j];) off_phase_[j] = 1;
        for (std::size_t j = k + 1; j < aligned.size() && !in_phase(j) && !off_phase_[j]; ++j) off_phase_[j] = 1;
      }
      if (auto spent = budget_.spend(3 * aligned.size() + 1); !spent) return spent;
      for (std::size_t k = 0; k < aligned.size(); ++k) {
        const auto [ks, kt] = aligned[k];
        if (off_phase_[k]) continue;
        // A place between anchors is told less surely than one from the
        // codes' ends: twins, whom their place alone tells apart, are not
        // told by it, and the two callees must share most of their code;
        // three quarters of it beside an edit.
        if (const LinkTold told = route == MatchRoute::kth_call ? anchored_.told[k] : LinkTold::by_ends;
            told != LinkTold::by_ends) {
          if (twinned(cs[ks].to)) continue;
          KELBRIN_TRY(const bool alike, share_code(cs[ks].to, ct[kt].to, quarters_shared(told)));
          if (!alike) continue;
        }
        Result<bool> agree = data_agree(cs[ks].to, ct[kt].to);
        if (!agree) return std::unexpected(agree.error());
        MatchCandidate c{cs[ks].to, ct[kt].to, s, ks, route};
        c.refuted = !*agree;
        if (auto r = propose(c); !r) return r;
      }
      return {};
    };
    if (auto r = links(a_.calls, b_.calls, MatchRoute::kth_call); !r) return r;
    if (auto r = links(a_.function_refs, b_.function_refs, MatchRoute::references); !r) return r;
    // The pair as a callee, and each callee of it paired: the one caller
    // left unpaired in each build.
    if (auto r = produce_caller(s, t); !r) return r;
    for (const FunctionLink& l : a_.calls.of(s)) {
      if (paired_[l.to] == no_function || l.to == s) continue;
      if (auto r = produce_caller(l.to, paired_[l.to]); !r) return r;
    }
    // A datum the pair references at one place, referenced by one other
    // function in each build: those two.
    for (std::size_t k = 0; k < data_aligned.size(); ++k) {
      if (!sure(k)) continue;
      const auto [ks, kt] = data_aligned[k];
      const std::optional<std::uint32_t> us = other_user(a_, ds[ks].to, s), ut = other_user(b_, dt[kt].to, t);
      if (us && ut) {
        if (auto r = propose(MatchCandidate{*us, *ut, s, ks, MatchRoute::own_datum}); !r) return r;
      }
    }
    // The functions two data at one place hold at their start (a virtual
    // table, an interface's methods), slot by slot, where the two tables
    // are laid out alike.
    for (std::size_t d = 0; d < data_aligned.size(); ++d) {
      const auto [ks, kt] = data_aligned[d];
      const std::span<const FunctionLink> es = a_.tables.of(ds[ks].to), et = b_.tables.of(dt[kt].to);
      if (auto spent = budget_.spend(es.size() + et.size() + 1); !spent) return spent;
      if (es.empty() || !std::ranges::equal(es, et, {}, &FunctionLink::at, &FunctionLink::at) ||
          a_.tables.layout_of(ds[ks].to) != b_.tables.layout_of(dt[kt].to) || heads_differ(ds[ks].to, dt[kt].to)) {
        continue;
      }
      KELBRIN_TRY(const bool contradicted, readers_contradict(ds[ks].to, dt[kt].to, s, t));
      if (contradicted) continue;
      for (std::size_t k = 0; k < es.size(); ++k) {
        // Tables of one interface are laid out alike: at a place told less
        // surely, a slot names a partner holding most of its function's code.
        // So does a Go type's method, wherever its type is told: its methods
        // are listed by name, so one added where another went shifts those
        // between.
        if (!sure(d) || es[k].at >= first_go_method_slot) {
          const LinkTold told = sure(d) ? LinkTold::by_ends : anchored_data_.told[d];
          KELBRIN_TRY(const bool alike, share_code(es[k].to, et[k].to, quarters_shared(told)));
          if (!alike) continue;
        }
        Result<bool> agree = data_agree(es[k].to, et[k].to);
        if (!agree) return std::unexpected(agree.error());
        MatchCandidate c{es[k].to, et[k].to, s, ks, MatchRoute::references};
        c.refuted = !*agree;
        if (auto r = propose(c); !r) return r;
      }
    }
    // The functions between this pair and the nearest matched one on each
    // side, where as many lie between in both builds: the k-th of each.
    for (const int side : {-1, 1}) {
      if (auto r = produce_between(s, t, side); !r) return r;
    }
    return {};
  }

  // Where every caller of `s` but one is paired with a caller of `t`, and
  // every caller of `t` but one with a caller of `s` (at most
  // `max_callers_told` each), the two left: the one function calling it
  // that nothing else tells, in each build. The candidate leans on every
  // caller's pair.
  Result<void> produce_caller(std::uint32_t s, std::uint32_t t) {
    const std::span<const std::uint32_t> in_a = callers_a_.of(s), in_b = callers_b_.of(t);
    if (in_a.size() > max_callers_told || in_b.size() > max_callers_told || in_a.size() != in_b.size()) return {};
    if (auto spent = budget_.spend(2 * (in_a.size() + in_b.size()) + 1); !spent) return spent;
    std::uint32_t left_a = no_function, left_b = no_function;
    for (const std::uint32_t u : in_a) {
      if (u == s) return {};
      if (paired_[u] == no_function) {
        if (left_a != no_function) return {};
        left_a = u;
      } else if (!std::ranges::binary_search(in_b, paired_[u])) {
        return {};
      }
    }
    for (const std::uint32_t u : in_b) {
      if (u == t) return {};
      if (paired_target_[u] == no_function) {
        if (left_b != no_function) return {};
        left_b = u;
      }
    }
    if (left_a == no_function || left_b == no_function) return {};
    // Their own callers' pairs may say otherwise: a name kept as new code
    // calling its old body, now under another name.
    KELBRIN_TRY(const bool contradicted, callers_contradict(left_a, left_b));
    if (contradicted) return {};
    KELBRIN_TRY(const bool alike, share_code(left_a, left_b, 2));
    if (!alike) return {};
    const std::size_t before = candidates_.size();
    if (auto r = propose(MatchCandidate{left_a, left_b, s, 0, MatchRoute::callers}); !r) return r;
    if (candidates_.size() == before) return {};
    for (const std::uint32_t u : in_a) {
      if (u != left_a) note_produced(u, static_cast<std::uint32_t>(before));
    }
    return {};
  }

  // The function `k` places from `from` on `side` (+1 or -1), as a callable
  // of the two.
  static auto places_on(int side) {
    return [side](std::int64_t from, std::uint32_t k) { return std::uint32_t(from + side * std::int64_t{k}); };
  }

  // Whether the code of the functions at the k-th place between the pairs
  // `s` and `t` (on `side`, `d - 1` functions between in the source, `e -
  // 1` in the target) tells them apart from the rest, by `m`: they share
  // half of their words (five twelfths where they are alone between the
  // pairs; three quarters of their kinds two in a row, and a quarter of
  // their words); in gaps of other counts (one put in may sit at the
  // place) they hold `min_words_told_at_an_end` words (fewer where every
  // call each makes goes to a partner of what the other calls) and
  // neither's shape is kept by an unpaired function elsewhere; the paired
  // functions they call do not contradict it; every other between shares
  // less than half with either, or three quarters at most of what the two
  // share, or (where every function between shares half with the one at
  // its place, `all_sharing`) less than the two, or else their own words
  // tell them (`told_by_own_words`); nor does one unpaired near it beyond
  // the gap share more (functions that changed their order, one paired
  // between them since).
  Result<bool> told_by_code_at(Measure m, std::uint32_t s, std::uint32_t t, int side, std::uint32_t d,
                               std::uint32_t e, std::uint32_t k, bool all_sharing) {
    const auto at = places_on(side);
    const std::uint32_t sm = at(s, k), tm = at(t, k);
    if (d != e && shape_kept_elsewhere(sm, tm)) return false;
    if (m == Measure::kinds) {
      // Kinds alone are alike in any two functions of one form (constants
      // aside): some of the words must be the same too.
      KELBRIN_TRY(const bool some_words, share_code(sm, tm, 1));
      if (!some_words) return false;
    }
    KELBRIN_TRY(const std::size_t shared, shared_by(m, sm, tm));
    const std::size_t longer = longer_;
    const std::size_t twelfths =
        m == Measure::kinds ? 3 * kinds_quarters_told : d == 2 && e == 2 ? lone_twelfths_told : 6;
    if (12 * shared < twelfths * longer_) return false;
    if (d != e && longer_ < min_words_told_at_an_end) {
      // Fewer words tell it where every call it makes goes to a paired
      // function, the partners of which the other calls.
      KELBRIN_TRY(const bool agree, callees_agree(sm, tm));
      if (!agree || callees_s_.size() != a_.calls.of(sm).size() || callees_t_.size() != b_.calls.of(tm).size()) {
        return false;
      }
    }
    KELBRIN_TRY(const bool contradicted, calls_contradict(sm, tm));
    if (contradicted) return false;
    const auto below = [&](std::size_t also) {
      return 4 * also < 2 * longer_ || 4 * also <= 3 * shared || (all_sharing && m == Measure::words && also < shared);
    };
    // Others between sharing as much: instances of one template, told
    // apart by their own words alone.
    bool crowded = false;
    for (std::uint32_t j = 1; j < d && !crowded; ++j) {
      if (j == k) continue;
      KELBRIN_TRY(const std::size_t also, shared_by(m, at(s, j), tm));
      crowded = !below(also);
    }
    for (std::uint32_t j = 1; j < e && !crowded; ++j) {
      if (j == k) continue;
      KELBRIN_TRY(const std::size_t also_t, shared_by(m, sm, at(t, j)));
      crowded = !below(also_t);
    }
    if (crowded) {
      if (m != Measure::words) return false;
      KELBRIN_TRY(const bool own, told_by_own_words(s, t, side, d, e, k));
      if (!own) return false;
    }
    const auto in_gap = [&](std::int64_t x, bool in_target) {
      const std::int64_t place = (x - std::int64_t{in_target ? t : s}) * side;
      return place > 0 && place < std::int64_t{in_target ? e : d};
    };
    KELBRIN_TRY(const bool rival, rival_nearby(m, twelfths, sm, tm, shared, longer, in_gap));
    return !rival;
  }

  // Whether the k-th functions between the pairs `s` and `t` (`d - 1`
  // between in the source, `e - 1` in the target) share a word that no
  // other between in either build holds, and neither holds a word of its
  // own (none other between in its build holds it) that one between in the
  // other build holds: instances of one template, alike but for their own
  // constants. Charged to the budget.
  Result<bool> told_by_own_words(std::uint32_t s, std::uint32_t t, int side, std::uint32_t d, std::uint32_t e,
                                 std::uint32_t k) {
    const auto at = places_on(side);
    const auto read = [&](const BuildFunctions& f, std::uint32_t u, std::vector<std::uint32_t>& out) -> Result<void> {
      f.words_of(u, out);
      if (auto spent = budget_.spend(out.size() + 1); !spent) return spent;
      std::ranges::sort(out);
      out.erase(std::ranges::unique(out).begin(), out.end());
      return {};
    };
    const auto meets = [](const std::vector<std::uint32_t>& x, const std::vector<std::uint32_t>& y) {
      return std::ranges::any_of(x, [&](std::uint32_t w) { return std::ranges::binary_search(y, w); });
    };
    if (auto r = read(a_, at(s, k), own_s_); !r) return std::unexpected(r.error());
    if (auto r = read(b_, at(t, k), own_t_); !r) return std::unexpected(r.error());
    for (std::uint32_t j = 1; j < d; ++j) {
      if (j == k) continue;
      if (auto r = read(a_, at(s, j), words_u_); !r) return std::unexpected(r.error());
      std::erase_if(own_s_, [&](std::uint32_t w) { return std::ranges::binary_search(words_u_, w); });
    }
    for (std::uint32_t j = 1; j < e; ++j) {
      if (j == k) continue;
      if (auto r = read(b_, at(t, j), words_u_); !r) return std::unexpected(r.error());
      std::erase_if(own_t_, [&](std::uint32_t w) { return std::ranges::binary_search(words_u_, w); });
      if (meets(own_s_, words_u_)) return false;
    }
    for (std::uint32_t j = 1; j < d; ++j) {
      if (j == k) continue;
      if (auto r = read(a_, at(s, j), words_u_); !r) return std::unexpected(r.error());
      if (meets(own_t_, words_u_)) return false;
    }
    return meets(own_s_, own_t_);
  }

  // The functions between the pair of `s` and the nearest paired function
  // on `side` (within `max_gap_functions`), where that one's partner lies
  // as far on the same side of `t` and nothing between is paired in
  // either build: the k-th of each, in order. A function removed and
  // another inserted in its place sit alike, so, unless every function
  // between has the code of the one at its place, the two must have one
  // shape (their code but for registers, constants and what it reaches: a
  // field or slot renumbered) that no other function between has on
  // either side, or (their code rewritten, by another compiler) call the
  // partners of the paired functions the other calls (one only once the
  // build has settled), as no other between does, or (once settled) share
  // half of their code where no other between shares half of either's or
  // more than three quarters of what the two share (less than the two,
  // where each between shares half with the one at its place), nor an
  // unpaired one near beyond the gap, their callees not saying otherwise;
  // neither's callers saying otherwise; and twins (of one code with
  // others), which their order alone tells apart, must read data that
  // kept their readers. A
  // function alone between two pairs is told by the same code, twins too,
  // or, once settled, by most of its calls (`told_by_most_calls`).
  // A gap is weighed again at each pair made in it: a partner some pair
  // names already is not named again. Gaps one function apart in size go
  // to `produce_between_unequal`, and gaps that a function paired far away
  // ends in either build to `produce_toward_moved`.
  Result<void> produce_between(std::uint32_t s, std::uint32_t t, int side) {
    const std::optional<std::uint32_t> nearest = nearest_paired(paired_, s, side);
    if (!nearest) return {};
    const std::uint32_t d = *nearest;
    if (auto spent = budget_.spend(2 * d + 1); !spent) return spent;
    const std::int64_t s2 = std::int64_t{s} + side * std::int64_t{d}, t2 = std::int64_t{t} + side * std::int64_t{d};
    if (d == 1 || d > max_gap_functions + 1) return {};
    const auto at = places_on(side);
    if (t2 < 0 || t2 >= std::int64_t(b_.size()) || paired_[std::size_t(s2)] != std::uint32_t(t2)) {
      // Functions put in or taken out between in the target: once the rest
      // has settled, calls (one more or fewer) or code may tell one there.
      const std::int64_t e = (std::int64_t{paired_[std::size_t(s2)]} - std::int64_t{t}) * side;
      if (!gaps_weighed_again_) return {};
      if (e < 2 || e > std::int64_t{max_gap_functions} + 1) return produce_toward_moved(s, t, side, d, std::uint32_t(s2));
      for (std::uint32_t k = 1; k < std::uint32_t(e); ++k) {
        if (paired_target_[at(t, k)] != no_function) return produce_toward_moved(s, t, side, d, std::uint32_t(s2));
      }
      return produce_between_unequal(s, t, side, d, std::uint32_t(e), std::uint32_t(s2), false);
    }
    for (std::uint32_t k = 1; k < d; ++k) {
      if (paired_target_[at(t, k)] == no_function) continue;
      return gaps_weighed_again_ ? produce_toward_moved(s, t, side, d, std::uint32_t(s2)) : Result<void>{};
    }
    // Whether no other function between has the shape of the k-th.
    const auto alone = [&](std::int64_t from, std::uint32_t k, const std::vector<std::uint64_t>& by) {
      for (std::uint32_t j = 1; j < d; ++j) {
        if (j != k && by[at(from, j)] == by[at(from, k)]) return false;
      }
      return true;
    };
    // Where each function between has the code of the one at its place in
    // the other build, nothing between was removed or put in: each is the
    // one at its place, twins of one code among them too.
    bool all_alike = true;
    for (std::uint32_t k = 1; k < d && all_alike; ++k) all_alike = same_code(at(s, k), at(t, k));
    // Once settled, whether each shares half of the code of the one at its
    // place.
    bool all_sharing = gaps_weighed_again_ && !all_alike;
    for (std::uint32_t k = 1; k < d && all_sharing; ++k) {
      KELBRIN_TRY(all_sharing, share_code(at(s, k), at(t, k), 2));
    }
    for (std::uint32_t k = 1; k < d; ++k) {
      const std::uint32_t sm = at(s, k), tm = at(t, k);
      if (auto spent = budget_.spend(2 * d + tally_count_[sm]); !spent) return spent;
      if (const Tally* named = tally_of(sm, tm); named != nullptr && named->derived > 0) continue;
      const bool shaped = a_.code_known[sm] && b_.code_known[tm] && a_.shape[sm] == b_.shape[tm];
      if (!(shaped && d == 2 && same_code(sm, tm))) {
        // Its shape tells it where no other between has it; else (a shape
        // repeated, or the code rewritten) the paired functions it calls.
        // Once the build has settled, its code may tell it (above); else
        // the calls.
        const bool by_shape = shaped && (all_alike || (alone(s, k, a_.shape) && alone(t, k, b_.shape)));
        bool told_by_code = false;
        for (const Measure m : {Measure::words, Measure::kinds}) {
          if (by_shape || !gaps_weighed_again_ || told_by_code) break;
          KELBRIN_TRY(told_by_code, told_by_code_at(m, s, t, side, d, d, k, all_sharing));
        }
        bool by_most_calls = false;
        if (!by_shape && !told_by_code && d == 2 && gaps_weighed_again_) {
          KELBRIN_TRY(by_most_calls, told_by_most_calls(sm, tm));
        }
        if (!by_shape && !told_by_code && !by_most_calls && gaps_weighed_again_) {
          KELBRIN_TRY(by_most_calls, told_by_callers(s, t, side, d, d, sm, tm, false));
        }
        if (!by_shape && !told_by_code && !by_most_calls) {
          KELBRIN_TRY(const bool agree, callees_agree(sm, tm));
          if (!agree) continue;
          if (callees_s_.size() < min_callees_agreeing_early && !gaps_weighed_again_) continue;
          // Calls that another between makes too do not tell them apart,
          // unless (two calls at least, in one order) each that makes them
          // is told so at its own place: their order tells them.
          bool by_order = callees_s_.size() >= min_callees_agreeing_early;
          if (by_order) {
            KELBRIN_TRY(const bool in_order, calls_in_one_order(sm, tm));
            by_order = in_order;
          }
          bool sole = true;
          for (std::uint32_t j = 1; j < d && sole; ++j) {
            if (j == k) continue;
            KELBRIN_TRY(const bool also, callees_agree(at(s, j), tm));
            KELBRIN_TRY(const bool also_t, callees_agree(sm, at(t, j)));
            if (!also && !also_t) continue;
            sole = false;
            if (by_order) {
              KELBRIN_TRY(const bool there, calls_in_one_order(at(s, j), at(t, j)));
              sole = there;
            }
          }
          if (!sole) continue;
        }
        if (!by_shape) {
          KELBRIN_TRY(const bool contradicted, callers_contradict(sm, tm));
          if (contradicted) continue;
        }
        KELBRIN_TRY(const bool told, twins_told(sm, tm));
        if (!told) continue;
      }
      if (d == 2) {
        KELBRIN_TRY(const bool elsewhere, lookalike_elsewhere(sm, tm));
        if (elsewhere) continue;
      }
      if (auto r = propose_between(sm, tm, s, std::uint32_t(s2)); !r) return r;
    }
    return {};
  }

  // Once the build has settled, the functions between the pair of `s` and
  // `t` and the nearest paired function on `side` in each build (`s2`, `d`
  // on in the source; `e` on in the target), where one of the two is paired
  // far away, a function moved (or paired wrong) into the gap's end, and
  // the other's partner lies just beyond it, within `max_order_reach`: the
  // order of the rest kept (duckdb.dll 1.4.4 -> 1.5.6's run of
  // `ConvertToString::Operation` instances, a small function of unique code
  // moved among the new ones before them). They are told as in a gap of
  // other counts whose far end is open (`produce_between_unequal`). Not
  // where either's partner lies behind the pair within reach (the order
  // turned round: Go's closures `isValid.func1.N` from esbuild 0.25.5 to
  // 0.27.2), nor where the pair's own order is not kept behind it (one pair
  // moved alone tells no order). The functions looked through are charged
  // to the budget.
  Result<void> produce_toward_moved(std::uint32_t s, std::uint32_t t, int side, std::uint32_t d, std::uint32_t s2) {
    const auto at = places_on(side);
    const std::optional<std::uint32_t> nearest = nearest_paired(paired_target_, t, side);
    if (!nearest) return {};
    const std::uint32_t e = *nearest;
    if (auto spent = budget_.spend(e + max_order_reach + 1); !spent) return spent;
    if (e < 2 || e > max_gap_functions + 1) return {};
    const auto ahead = [&](std::uint32_t x, std::uint32_t from) {
      return (std::int64_t{x} - std::int64_t{from}) * side;
    };
    const std::int64_t reach = max_order_reach;
    const auto behind = [&](std::int64_t place, std::uint32_t end) { return place > -reach && place <= end; };
    const auto just_beyond = [&](std::int64_t place, std::uint32_t end) { return place > end && place <= end + reach; };
    // Where the partners of the target's nearest and of the source's lie.
    const std::int64_t in_source = ahead(paired_target_[at(t, e)], s), in_target = ahead(paired_[s2], t);
    if (behind(in_source, d) || behind(in_target, 0)) return {};
    if (!just_beyond(in_source, d) && !just_beyond(in_target, e)) return {};
    if (!order_kept_behind(s, t, side)) return {};
    return produce_between_unequal(s, t, side, d, e, s2, true);
  }

  // How far on `side` of `from` the nearest paired function of a build
  // (its partners by function `paired`, those `ignored` passed over) lies:
  // `reach + 1` where none is that near, none where the build ends first.
  template <class Ignored = decltype([](std::uint32_t, std::uint32_t) { return false; })>
  static std::optional<std::uint32_t> nearest_paired(const std::vector<std::uint32_t>& paired, std::uint32_t from,
                                                     int side, std::uint32_t reach = max_gap_functions + 1,
                                                     Ignored ignored = {}) {
    std::uint32_t n = 1;
    for (; n <= reach; ++n) {
      const std::int64_t x = std::int64_t{from} + side * std::int64_t{n};
      if (x < 0 || x >= std::int64_t(paired.size())) return std::nullopt;
      const std::uint32_t p = paired[std::size_t(x)];
      if (p != no_function && !ignored(std::uint32_t(x), p)) break;
    }
    return n;
  }

  // Whether the nearest paired function behind `s` (against `side`, within
  // `max_order_reach`) has its partner behind `t` within reach.
  bool order_kept_behind(std::uint32_t s, std::uint32_t t, int side) const {
    for (std::uint32_t j = 1; j <= max_order_reach; ++j) {
      const std::int64_t x = std::int64_t{s} - side * std::int64_t{j};
      if (x < 0 || x >= std::int64_t(a_.size())) return false;
      const std::uint32_t partner = paired_[std::size_t(x)];
      if (partner == no_function) continue;
      const std::int64_t back = (std::int64_t{t} - std::int64_t{partner}) * side;
      return back > 0 && back <= std::int64_t{max_order_reach};
    }
    return false;
  }

  // Whether `s` and `t`, at one place between two pairs (alone there, or
  // next to a pair), make most of the other's calls of paired functions
  // (the code rewritten, a call or two put in or taken out):
  // `min_callees_agreeing_early` at least and two thirds of the more
  // numerous, a quarter of their words shared; and neither is called by an
  // unpaired wrapper of it (its body moved behind a name kept: Go's
  // `crypto/tls.(*clientHelloMsg).marshal`, now calling a new `marshalMsg`
  // at its place). Charged to the budget.
  Result<bool> told_by_most_calls(std::uint32_t s, std::uint32_t t) {
    KELBRIN_TRY(const bool agree, callees_agree(s, t));
    if (agree) return true;
    std::ranges::sort(callees_s_);
    std::ranges::sort(callees_t_);
    const std::size_t both = shared_words(callees_s_, callees_t_);
    const std::size_t most = std::max(callees_s_.size(), callees_t_.size());
    if (both < min_callees_agreeing_early || 3 * both < 2 * most) return false;
    KELBRIN_TRY(const bool some_words, share_code(s, t, 1));
    if (!some_words) return false;
    KELBRIN_TRY(const bool wrapped, either_wrapped(s, t));
    return !wrapped;
  }

  // Whether `t` or `s` is called by an unpaired wrapper of it (its body
  // moved behind its name kept), charged to the budget.
  Result<bool> either_wrapped(std::uint32_t s, std::uint32_t t) {
    std::uint64_t looked = 0;
    const bool wrapped = unpaired_wrapper(b_, callers_b_, paired_target_, t, looked).has_value() ||
                         unpaired_wrapper(a_, callers_a_, paired_, s, looked).has_value();
    if (auto spent = budget_.spend(looked); !spent) return std::unexpected(spent.error());
    return wrapped;
  }

  // Whether `s` and `t`, where either is a twin, read data that kept their
  // readers (their order alone tells twins apart), or call the partners of
  // what the other calls, functions that kept their callers (duckdb.dll
  // 1.4.4 -> 1.5.6's `Print` methods of one code, each calling its own
  // `ToString`).
  Result<bool> twins_told(std::uint32_t s, std::uint32_t t) {
    if (!twinned(s) && !twinned_in_target(t)) return true;
    KELBRIN_TRY(const bool agree, callees_agree(s, t));
    if (agree && callers_of_callees_kept(s, t)) return true;
    return readers_kept(s, t);
  }

  // Proposes `sm` and `tm` by their place between the pair of `s` and that
  // of `s2`, which holds the candidate up too.
  Result<void> propose_between(std::uint32_t sm, std::uint32_t tm, std::uint32_t s, std::uint32_t s2) {
    const std::size_t before = candidates_.size();
    if (auto r = propose(MatchCandidate{sm, tm, s, 0, MatchRoute::neighbours}); !r) return r;
    if (candidates_.size() > before) note_produced(s2, static_cast<std::uint32_t>(before));
    return {};
  }

  // Whether the heads of tables `ds` and `dt` say they are not one: they
  // differ, and the other build holds one of them at another table (a
  // compiler that hashes its types anew holds neither).
  bool heads_differ(std::uint32_t ds, std::uint32_t dt) const {
    const std::uint64_t hs = a_.tables.head_of(ds), ht = b_.tables.head_of(dt);
    return hs != ht && ((hs != 0 && b_.tables.holds_head(hs)) || (ht != 0 && a_.tables.holds_head(ht)));
  }

  // Whether the other readers of data `ds` and `dt`, read at one place by
  // the pair of `s` and `t`, say the two are not one. A case another
  // compiler moved reads another type's table of one layout there. (What
  // the tables hold is no such voice: a slot's pair that their pair
  // contradicts is disputed by it.)
  Result<bool> readers_contradict(std::uint32_t ds, std::uint32_t dt, std::uint32_t s, std::uint32_t t) {
    return others_contradict(a_.users_of(ds), b_.users_of(dt), s, t, &DatumUse::function);
  }

  // Whether the functions calling `s` and those calling `t` say the two
  // are not one. A body moved to a new function in its place while its
  // name, a wrapper now, kept its callers elsewhere. Not where nothing
  // called `s` (duckdb.dll 1.4.4 -> 1.5.6's `duckdb_execute_prepared_streaming`,
  // called by new code in 1.5.6).
  Result<bool> callers_contradict(std::uint32_t s, std::uint32_t t) {
    const std::span<const std::uint32_t> of_s = callers_a_.of(s);
    // Where nothing called `s`, calls of `t` are calls put in.
    if (std::ranges::all_of(of_s, [&](std::uint32_t c) { return c == s; })) return false;
    return others_contradict(of_s, callers_b_.of(t), s, t, std::identity{});
  }

  // Whether functions of the source (`in_a`) and of the target (`in_b`),
  // each ascending, `s` and `t` aside, the first `max_readers_weighed` of
  // each, say that `s` and `t` are not one as they relate to them: some
  // are paired, none with a function of the other side's.
  template <class Item, class Function>
  Result<bool> others_contradict(std::span<const Item> in_a, std::span<const Item> in_b, std::uint32_t s,
                                 std::uint32_t t, Function function) {
    KELBRIN_TRY(const OthersSay say, others_say(in_a, in_b, s, t, function));
    return say.disagree > 0 && say.agree == 0;
  }

  // How many of those functions (as `others_contradict` weighs them) are
  // paired with one of the other side's, and how many are not.
  struct OthersSay {
    std::size_t agree = 0, disagree = 0;
  };
  template <class Item, class Function>
  Result<OthersSay> others_say(std::span<const Item> in_a, std::span<const Item> in_b, std::uint32_t s,
                               std::uint32_t t, Function function) {
    const std::size_t na = std::min(in_a.size(), max_readers_weighed), nb = std::min(in_b.size(), max_readers_weighed);
    if (auto spent = budget_.spend(2 * (na + nb) + 1); !spent) return std::unexpected(spent.error());
    std::size_t agree = 0, disagree = 0;
    for (std::size_t i = 0; i < na; ++i) {
      const std::uint32_t u = std::invoke(function, in_a[i]), p = paired_[u];
      if (u == s || p == no_function) continue;
      ++(std::ranges::binary_search(in_b, p, {}, function) ? agree : disagree);
    }
    for (std::size_t i = 0; i < nb; ++i) {
      const std::uint32_t u = std::invoke(function, in_b[i]), p = paired_target_[u];
      if (u == t || p == no_function) continue;
      ++(std::ranges::binary_search(in_a, p, {}, function) ? agree : disagree);
    }
    return OthersSay{agree, disagree};
  }

  // Whether paired functions call `s` and `t` alike: some call both (one
  // the partner of the other), none only one.
  Result<bool> callers_agree(std::uint32_t s, std::uint32_t t) {
    KELBRIN_TRY(const OthersSay say, others_say(callers_a_.of(s), callers_b_.of(t), s, t, std::identity{}));
    return say.agree > 0 && say.disagree == 0;
  }

  // Whether paired functions call `s` or `t` and the partner of the other.
  Result<bool> callers_shared(std::uint32_t s, std::uint32_t t) {
    KELBRIN_TRY(const OthersSay say, others_say(callers_a_.of(s), callers_b_.of(t), s, t, std::identity{}));
    return say.agree > 0;
  }

  // Whether `sm` and `tm`, between the pairs `s` and `t` (on `side`, `d -
  // 1` between in the source, `e - 1` in the target), are told by their
  // callers once the build has settled: paired functions call them alike
  // (`callers_agree`: calls a caller's alignment could not place, code
  // around them changed). Where they are not alone between the pairs, no
  // other between on either side is called by one that calls either,
  // they share a quarter of their words, and neither calls another
  // between (its body moved behind new code put in there, a caller's call
  // going to that code now) nor is called by an unpaired wrapper of it.
  // Where the gap's far end is `open` (`produce_toward_moved`), alone is
  // not enough, and no function up to `max_order_reach` beyond the ends is
  // called by one that calls either.
  Result<bool> told_by_callers(std::uint32_t s, std::uint32_t t, int side, std::uint32_t d, std::uint32_t e,
                               std::uint32_t sm, std::uint32_t tm, bool open) {
    const auto at = places_on(side);
    KELBRIN_TRY(const bool agree, callers_agree(sm, tm));
    if (!agree) return false;
    // Alone between two pairs, nothing else there is told by them.
    if (d == 2 && e == 2 && !open) return true;
    // An open end hides what lies beyond it.
    const std::uint32_t seen_s = open ? d + max_order_reach : d, seen_t = open ? e + max_order_reach : e;
    const auto within = [&](std::int64_t from, std::uint32_t j, std::size_t n) {
      const std::int64_t x = from + side * std::int64_t{j};
      return x >= 0 && x < std::int64_t(n);
    };
    for (std::uint32_t j = 1; j < seen_s && within(s, j, a_.size()); ++j) {
      if (at(s, j) == sm) continue;
      KELBRIN_TRY(const bool also, callers_shared(at(s, j), tm));
      if (also) return false;
    }
    for (std::uint32_t j = 1; j < seen_t && within(t, j, b_.size()); ++j) {
      if (at(t, j) == tm) continue;
      KELBRIN_TRY(const bool also, callers_shared(sm, at(t, j)));
      if (also) return false;
    }
    KELBRIN_TRY(const bool some_words, share_code(sm, tm, 1));
    if (!some_words) return false;
    const auto calls_between = [&](const BuildFunctions& f, std::uint32_t from, std::int64_t pair, std::uint32_t n) {
      return std::ranges::any_of(f.calls.of(from), [&](const FunctionLink& l) {
        const std::int64_t place = (std::int64_t{l.to} - pair) * side;
        return l.to != from && place > 0 && place < std::int64_t{n};
      });
    };
    if (auto spent = budget_.spend(a_.calls.of(sm).size() + b_.calls.of(tm).size() + 1); !spent) {
      return std::unexpected(spent.error());
    }
    if (calls_between(a_, sm, s, d) || calls_between(b_, tm, t, e)) return false;
    KELBRIN_TRY(const bool wrapped, either_wrapped(sm, tm));
    return !wrapped;
  }

  // Whether `w` (of the build whose partners by function are `paired`)
  // lies alone between two pairs whose partners have one function between
  // them: a place of its own.
  static bool alone_between_pairs(const std::vector<std::uint32_t>& paired, std::uint32_t w) {
    if (w == 0 || w + 1 >= paired.size()) return false;
    const std::uint32_t before = paired[w - 1], after = paired[w + 1];
    return before != no_function && after != no_function && after == before + 2;
  }

  // Whether an unpaired function of the target other than `t` (or of the
  // source other than `s`) makes the very calls that one makes and holds
  // three quarters of the other's words: a look-alike elsewhere that their
  // place alone cannot tell from the one there (Go's
  // `net/http.(*http2ClientConn).Close`, kept as a method promoted from the
  // type its package moved to, beside the moved one's `Close`). Charged to
  // the budget.
  Result<bool> lookalike_elsewhere(std::uint32_t s, std::uint32_t t) {
    // The callers of the least called of its calls, those unpaired making
    // just these calls.
    const auto look = [&](const BuildFunctions& f, const Callers& callers, const std::vector<std::uint32_t>& paired,
                          std::uint32_t self, std::uint32_t other) -> Result<bool> {
      const auto calls_of = [&](std::uint32_t u, std::vector<std::uint32_t>& out) -> Result<void> {
        const std::span<const FunctionLink> calls = f.calls.of(u);
        if (auto spent = budget_.spend(2 * calls.size() + 1); !spent) return spent;
        out.clear();
        for (const FunctionLink& l : calls) out.push_back(l.to);
        std::ranges::sort(out);
        return {};
      };
      if (auto r = calls_of(self, wanted_); !r) return std::unexpected(r.error());
      if (wanted_.empty()) return false;
      const std::uint32_t rarest =
          *std::ranges::min_element(wanted_, {}, [&](std::uint32_t c) { return callers.of(c).size(); });
      const std::span<const std::uint32_t> of = callers.of(rarest);
      if (of.size() > max_readers_weighed) return false;
      for (const std::uint32_t w : of) {
        if (w == self || paired[w] != no_function || alone_between_pairs(paired, w)) continue;
        if (auto r = calls_of(w, calls_of_w_); !r) return std::unexpected(r.error());
        if (calls_of_w_ != wanted_) continue;
        KELBRIN_TRY(const bool alike, &f == &b_ ? share_code(other, w, 3) : share_code(w, other, 3));
        if (alike) return true;
      }
      return false;
    };
    KELBRIN_TRY(const bool in_target, look(b_, callers_b_, paired_target_, t, s));
    if (in_target) return true;
    return look(a_, callers_a_, paired_, s, t);
  }

  // The functions between the pair of `s` and the pair `d` functions on
  // `side`, `e` functions on in the target (another count): one between
  // that makes the calls one at its place in the other build makes
  // (`callees_agree`, two calls at least), its place counted from either
  // end of the gap (one more or fewer), where no other between on either
  // side does, or (none making them) that shares three quarters of its
  // code (`told_by_code_between`), anywhere in the gap where its count
  // differs more, or, next to the pair, is told by its code from every
  // other between as in a gap of one count (`told_by_code_at`: a run of
  // template instances, new ones further on) or by most of its calls
  // (`told_by_calls_at_an_end`); neither's callers saying otherwise. Where
  // the far end is `open` (the gap ends at a function moved there: no
  // place is counted from it), twins are not told (their order alone
  // would tell them), nor one whose look-alike is unpaired elsewhere
  // (`lookalike_elsewhere`).
  Result<void> produce_between_unequal(std::uint32_t s, std::uint32_t t, int side, std::uint32_t d, std::uint32_t e,
                                       std::uint32_t s2, bool open) {
    const auto at = places_on(side);
    if (auto spent = budget_.spend(std::size_t{d} * e + 1); !spent) return spent;
    const bool one_apart = !open && (e == d + 1 || e + 1 == d);
    for (std::uint32_t k = 1; k < d; ++k) {
      const std::uint32_t sm = at(s, k);
      // Its place counted from either end of the gap: the one there that
      // makes its calls is it where the one at the other place shares
      // none of them (one put in beside it may have taken its code, and it
      // another call). Further apart, no place is its.
      const std::uint32_t near = k, far = e - d + k;
      places_.clear();
      if (one_apart) {
        places_ = {near, far};
      } else {
        for (std::uint32_t j = 1; j < e; ++j) places_.push_back(j);
      }
      std::uint32_t found = no_function, other = no_function;
      for (const std::uint32_t j : {near, far}) {
        if (!one_apart || j < 1 || j >= e) continue;
        KELBRIN_TRY(const bool agree, callees_agree(sm, at(t, j)));
        if (agree && callees_s_.size() >= min_callees_agreeing_early && found == no_function) {
          found = at(t, j);
        } else {
          other = at(t, j);
        }
      }
      bool by_end = false, alike_weighed = false;
      if (found != no_function && other != no_function) {
        // The one at the other place makes some of its calls too: the code
        // may still tell it.
        KELBRIN_TRY(const bool shares, callees_shared(sm, other));
        if (shares) found = no_function;
      }
      if (found == no_function) {
        KELBRIN_TRY(found, told_by_code_between(sm, s, t, side, d, e, places_));
        // Next to the pair, where the code tells it as in a gap of one count.
        for (const Measure m : {Measure::words, Measure::kinds}) {
          if (found != no_function || k != 1) break;
          KELBRIN_TRY(by_end, told_by_code_at(m, s, t, side, d, e, 1, false));
          if (by_end) found = at(t, 1);
        }
        if (found == no_function && k == 1) {
          KELBRIN_TRY(by_end, told_by_calls_at_an_end(s, t, side, d, e));
          if (by_end) found = at(t, 1);
        }
        // Where nothing else tells it, its callers may, at a place it may
        // hold (neither its code nor its calls look alike elsewhere).
        for (const std::uint32_t j : places_) {
          if (found != no_function) break;
          if (j < 1 || j >= e) continue;
          KELBRIN_TRY(const bool by_callers, told_by_callers(s, t, side, d, e, sm, at(t, j), open));
          if (!by_callers) continue;
          KELBRIN_TRY(const bool elsewhere, lookalike_elsewhere(sm, at(t, j)));
          if (!elsewhere) found = at(t, j);
          alike_weighed = true;
          break;
        }
        if (found == no_function) continue;
      }
      if (const Tally* named = tally_of(sm, found); named != nullptr && named->derived > 0) continue;
      bool several = false;
      for (std::uint32_t j = 1; j < d && !several && !by_end; ++j) {
        if (j == k) continue;
        KELBRIN_TRY(const bool also, callees_agree(at(s, j), found));
        several = also;
      }
      for (std::uint32_t j = 1; j < e && !several && !by_end; ++j) {
        if (at(t, j) == found) continue;
        KELBRIN_TRY(const bool also, callees_agree(sm, at(t, j)));
        several = also;
      }
      if (several) continue;
      // One between calling it may be its old name, a wrapper now, its body
      // moved behind it.
      const auto called_between = [&](const Callers& callers, std::uint32_t f, std::int64_t from, std::uint32_t n) {
        for (const std::uint32_t c : callers.of(f)) {
          const std::int64_t place = (std::int64_t{c} - from) * side;
          if (place > 0 && place < std::int64_t{n}) return true;
        }
        return false;
      };
      if (called_between(callers_b_, found, t, e) || called_between(callers_a_, sm, s, d)) continue;
      KELBRIN_TRY(const bool contradicted, callers_contradict(sm, found));
      if (contradicted) continue;
      KELBRIN_TRY(const bool told, twins_told(sm, found));
      if (!told) continue;
      if (open) {
        // Twins are told by their order alone, which one end does not
        // tell; nor one whose look-alike elsewhere may be it.
        if (twinned(sm) || twinned_in_target(found)) continue;
        if (!alike_weighed) {
          KELBRIN_TRY(const bool elsewhere, lookalike_elsewhere(sm, found));
          if (elsewhere) continue;
        }
      }
      if (auto r = propose_between(sm, found, s, s2); !r) return r;
    }
    return {};
  }

  // Whether the functions next to the pairs `s` and `t` (on `side`, `d - 1`
  // between in the source, `e - 1` in the target) are told by most of
  // their calls (`told_by_most_calls`), where no other between on either
  // side makes any of them and neither's shape is kept by an unpaired
  // function elsewhere.
  Result<bool> told_by_calls_at_an_end(std::uint32_t s, std::uint32_t t, int side, std::uint32_t d,
                                       std::uint32_t e) {
    const auto at = places_on(side);
    const std::uint32_t sm = at(s, 1), tm = at(t, 1);
    if (shape_kept_elsewhere(sm, tm)) return false;
    KELBRIN_TRY(const bool most, told_by_most_calls(sm, tm));
    if (!most) return false;
    for (std::uint32_t j = 2; j < e; ++j) {
      KELBRIN_TRY(const bool also, callees_shared(sm, at(t, j)));
      if (also) return false;
    }
    for (std::uint32_t j = 2; j < d; ++j) {
      KELBRIN_TRY(const bool also, callees_shared(at(s, j), tm));
      if (also) return false;
    }
    return true;
  }

  // Once the build has settled, the one of the target's functions at
  // `places` in the gap (`e` functions on `side` of `t`; `d` of `s`) that
  // shares three quarters of the code of `sm`, where no other function
  // between on either side shares a quarter of it with either (one put in
  // or taken out is often a copy of one beside it) and the paired
  // functions the two call do not say otherwise.
  Result<std::uint32_t> told_by_code_between(std::uint32_t sm, std::uint32_t s, std::uint32_t t, int side,
                                             std::uint32_t d, std::uint32_t e,
                                             std::span<const std::uint32_t> places) {
    if (!gaps_weighed_again_) return no_function;
    const auto at = places_on(side);
    std::uint32_t found = no_function;
    for (const std::uint32_t j : places) {
      if (j < 1 || j >= e || at(t, j) == found) continue;
      KELBRIN_TRY(const bool alike, share_code(sm, at(t, j), 3));
      if (!alike) continue;
      if (found != no_function) return no_function;
      found = at(t, j);
    }
    if (found == no_function) return no_function;
    for (std::uint32_t j = 1; j < e; ++j) {
      if (at(t, j) == found) continue;
      KELBRIN_TRY(const bool also, share_code(sm, at(t, j), 1));
      if (also) return no_function;
    }
    for (std::uint32_t j = 1; j < d; ++j) {
      if (at(s, j) == sm) continue;
      KELBRIN_TRY(const bool also, share_code(at(s, j), found, 1));
      if (also) return no_function;
    }
    KELBRIN_TRY(const bool contradicted, calls_contradict(sm, found));
    return contradicted ? no_function : found;
  }

  // Whether `w` of `f` (its calls the other way in `callers`) is a wrapper
  // of `t`: of `max_wrapper_bytes` at most, it calls `t` once and nothing
  // else but helpers every function shares (a stack check's), called by
  // one function in `shared_helper_share` at least.
  static bool wraps(const BuildFunctions& f, const Callers& callers, std::uint32_t w, std::uint32_t t,
                    std::uint64_t& looked) {
    if (f.extents[w] > max_wrapper_bytes) return false;
    std::size_t to_t = 0;
    for (const FunctionLink& l : f.calls.of(w)) {
      ++looked;
      if (l.to == t) {
        ++to_t;
      } else if (l.to != w && callers.of(l.to).size() * shared_helper_share < f.size()) {
        return false;
      }
    }
    return to_t == 1;
  }

  // An unpaired wrapper of `f`'s function `t` among the first
  // `max_readers_weighed` of its callers, `paired` of `f`'s functions.
  static std::optional<std::uint32_t> unpaired_wrapper(const BuildFunctions& f, const Callers& callers,
                                                       const std::vector<std::uint32_t>& paired, std::uint32_t t,
                                                       std::uint64_t& looked) {
    const std::span<const std::uint32_t> of_t = callers.of(t);
    const std::size_t n = std::min(of_t.size(), max_readers_weighed);
    looked += n + 1;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t w = of_t[i];
      if (w != t && paired[w] == no_function && wraps(f, callers, w, t, looked)) return w;
    }
    return std::nullopt;
  }

  // Whether the paired functions `s` calls, in the order of its calls, are
  // the partners of those `t` calls, in its order.
  Result<bool> calls_in_one_order(std::uint32_t s, std::uint32_t t) {
    const std::span<const FunctionLink> in_s = a_.calls.of(s), in_t = b_.calls.of(t);
    if (auto spent = budget_.spend(in_s.size() + in_t.size() + 1); !spent) return std::unexpected(spent.error());
    std::size_t i = 0, j = 0;
    for (;; ++i, ++j) {
      while (i < in_s.size() && paired_[in_s[i].to] == no_function) ++i;
      while (j < in_t.size() && paired_target_[in_t[j].to] == no_function) ++j;
      if (i == in_s.size() || j == in_t.size()) return i == in_s.size() && j == in_t.size();
      if (paired_[in_s[i].to] != in_t[j].to) return false;
    }
  }

  // Whether `t` calls the partner of a paired function `s` calls.
  Result<bool> callees_shared(std::uint32_t s, std::uint32_t t) {
    const std::span<const FunctionLink> in_s = a_.calls.of(s), in_t = b_.calls.of(t);
    if (auto spent = budget_.spend(2 * (in_s.size() + in_t.size()) + 1); !spent) return std::unexpected(spent.error());
    callees_s_.clear();
    for (const FunctionLink& l : in_s) {
      if (paired_[l.to] != no_function) callees_s_.push_back(paired_[l.to]);
    }
    std::ranges::sort(callees_s_);
    return std::ranges::any_of(in_t, [&](const FunctionLink& l) { return std::ranges::binary_search(callees_s_, l.to); });
  }

  // Whether the paired functions `s` and `t` call say the two are not one:
  // some are paired, and none that one calls is the partner of one the
  // other calls.
  Result<bool> calls_contradict(std::uint32_t s, std::uint32_t t) {
    KELBRIN_TRY(const bool agree, callees_agree(s, t));
    if (agree || (callees_s_.empty() && callees_t_.empty())) return false;
    std::ranges::sort(callees_s_);
    std::ranges::sort(callees_t_);
    return shared_words(callees_s_, callees_t_) == 0;
  }

  // Whether `s` calls paired functions, `min_callees_agreeing` at least,
  // and `t` calls their partners, as often each, and no other paired one.
  Result<bool> callees_agree(std::uint32_t s, std::uint32_t t) {
    const std::span<const FunctionLink> in_s = a_.calls.of(s), in_t = b_.calls.of(t);
    if (auto spent = budget_.spend(2 * (in_s.size() + in_t.size()) + 1); !spent) return std::unexpected(spent.error());
    callees_s_.clear();
    callees_t_.clear();
    for (const FunctionLink& l : in_s) {
      if (paired_[l.to] != no_function) callees_s_.push_back(paired_[l.to]);
    }
    for (const FunctionLink& l : in_t) {
      if (paired_target_[l.to] != no_function) callees_t_.push_back(l.to);
    }
    if (callees_s_.size() < min_callees_agreeing) return false;
    std::ranges::sort(callees_s_);
    std::ranges::sort(callees_t_);
    return callees_s_ == callees_t_;
  }

  // Whether `s` and `t` reference, each, the data the pair being produced
  // holds at places that correspond where the other references its
  // counterpart: a dispatch whose calls were swapped calls, at a place that
  // kept its call, the function of the datum compared before it in the
  // other build. A datum read everywhere says nothing of one reader.
  Result<bool> data_agree(std::uint32_t s, std::uint32_t t) {
    const std::span<const FunctionLink> in_s = a_.data_refs.of(s), in_t = b_.data_refs.of(t);
    if (auto spent = budget_.spend(in_s.size() + in_t.size() + 1); !spent) return std::unexpected(spent.error());
    const auto references = [](const BuildFunctions& f, std::uint32_t datum, std::uint32_t function) {
      return std::ranges::binary_search(f.users_of(datum), function, {}, &DatumUse::function);
    };
    const auto read_everywhere = [&](const DataPair& d) {
      return a_.users_of(d.first).size() > max_readers_counted && b_.users_of(d.second).size() > max_readers_counted;
    };
    for (const FunctionLink& r : in_s) {
      const auto [lo, hi] = std::ranges::equal_range(same_data_, r.to, {}, &DataPair::first);
      if (lo != hi &&
          std::none_of(lo, hi, [&](const DataPair& d) { return read_everywhere(d) || references(b_, d.second, t); })) {
        return false;
      }
    }
    for (const FunctionLink& r : in_t) {
      const auto [lo, hi] = std::ranges::equal_range(same_data_by_target_, r.to, {}, &DataPair::second);
      if (lo != hi &&
          std::none_of(lo, hi, [&](const DataPair& d) { return read_everywhere(d) || references(a_, d.first, s); })) {
        return false;
      }
    }
    return true;
  }

  static std::optional<std::uint32_t> other_user(const BuildFunctions& f, std::uint32_t datum, std::uint32_t self) {
    const std::span<const DatumUse> users = f.users_of(datum);
    if (users.size() != 2) return std::nullopt;
    if (users[0].function == self) return users[1].function;
    if (users[1].function == self) return users[0].function;
    return std::nullopt;
  }

  Result<void> settle() {
    while (!queue_.empty()) {
      const std::uint32_t s = queue_.front();
      queue_.pop_front();
      queued_[s] = 0;
      if (auto spent = budget_.spend(1 + tally_count_[s]); !spent) return spent;
      const Voices v = voices(s);
      const std::uint32_t t = blocked_[s] ? no_function : partner(s, v);
      set_want(s, t, blocked_[s] ? nullptr : &v);
      if (t != no_function) {
        if (auto r = weigh_calls(s, t); !r) return r;
      }
      if (auto spent = budget_.spend(4 * max_order_reach); !spent) return spent;
      bool sole = t != no_function && leaf_named_[t] == no_function && claimants_.of(t).size() == 1 &&
                  stands_alone(s, t);
      placed_for_[s] = t;
      if (placed_by_[s] != no_function) objected_.erase(placed_by_[s], s);
      placed_by_[s] = no_function;
      if (sole) {
        KELBRIN_TRY(const std::optional<std::uint32_t> other, placed_against(s, t));
        if (other) {
          placed_by_[s] = *other;
          objected_.push_back(*other, s);
          sole = false;
        }
      }
      if (paired_[s] != no_function && (!sole || paired_[s] != t)) unpair(s);
      // A target held by another source has that source among its
      // claimants, so a sole claimant finds it free.
      if (sole && paired_[s] == no_function && paired_target_[t] == no_function) {
        if (auto r = pair(s, t); !r) return r;
      }
    }
    return {};
  }

  const BuildFunctions& a_;
  const BuildFunctions& b_;
  SearchBudget& budget_;
  std::deque<MatchCandidate> candidates_;  // by id; chunked, so growing never copies them all
  // By source: its candidates, first and last (chained by `next_of_source`).
  std::vector<std::uint32_t> of_source_first_, of_source_last_;
  // The ids of the candidates of `s`, in the order proposed.
  struct CandidateIds {
    const std::deque<MatchCandidate>* candidates = nullptr;
    std::uint32_t first = no_id;
    struct iterator {
      using value_type = std::uint32_t;
      using difference_type = std::ptrdiff_t;
      const std::deque<MatchCandidate>* candidates = nullptr;
      std::uint32_t id = no_id;
      std::uint32_t operator*() const { return id; }
      iterator& operator++() {
        id = (*candidates)[id].next_of_source;
        return *this;
      }
      iterator operator++(int) {
        iterator was = *this;
        ++*this;
        return was;
      }
      bool operator==(const iterator& other) const { return id == other.id; }
    };
    iterator begin() const { return {candidates, first}; }
    iterator end() const { return {candidates, no_id}; }
  };
  CandidateIds of_source(std::uint32_t s) const { return {&candidates_, of_source_first_[s]}; }
  // By source: how many live candidates name each target, from seeds and
  // from pairs before it (a chain in `tallies_`, in the order first named).
  std::deque<Tally> tallies_;
  std::vector<std::uint32_t> tally_first_;
  std::vector<std::uint8_t> tally_count_;  // at most `max_partners_named`
  std::vector<std::uint8_t> queued_;
  std::vector<std::uint32_t> want_;           // by source: the partner its voices leave
  Callers callers_a_, callers_b_;
  bool gaps_weighed_again_ = false;
  std::size_t longer_ = 0;  // the words of the longer of the two `code_shared` compared last
  std::vector<std::uint32_t> places_;  // the places in a gap a function of it may have
  std::vector<std::uint32_t> paired_;         // by source
  std::vector<std::uint32_t> paired_target_;  // by target
  std::vector<std::uint8_t> pairings_;  // at most one more than `max_pairings_per_function`
  std::vector<std::uint8_t> blocked_;
  // By source: the candidates its pair proposed, a chain of links (a
  // candidate between two pairs leans on both).
  struct ProducedLink {
    std::uint32_t id = 0;
    std::uint32_t next = no_id;
  };
  std::deque<ProducedLink> produced_;
  std::vector<std::uint32_t> produced_first_, produced_last_;
  ShortLists claims_;     // by source: targets it contests, sorted
  ShortLists claimants_;  // by target: sources contesting it
  ShortLists objected_;   // by target: sources whose place it was named against (`placed_by_`)
  std::deque<std::uint32_t> queue_;
  std::vector<std::uint32_t> steps_;  // grounded_steps() as run() left the pairs
  SortedBy a_codes_, b_codes_;    // each build's functions by their code
  SortedBy a_shapes_, b_shapes_;  // and by their shape
  std::vector<std::uint32_t> words_s_, words_t_;  // the code of the pair being aligned
  std::vector<std::uint32_t> words_u_;            // of a function the target calls
  // The calls of one of a pair and of a look-alike of it weighed.
  std::vector<std::uint32_t> wanted_, calls_of_w_;
  std::vector<std::uint32_t> own_s_, own_t_;      // words of two functions no other between holds
  AnchoredLinks anchored_;                        // of the calls aligned
  AnchoredLinks anchored_data_;                   // of the data aligned
  std::vector<std::uint32_t> words_x_, words_y_;  // of two callees compared
  std::vector<std::uint32_t> callees_s_, callees_t_;  // paired callees of two functions compared
  std::vector<std::uint8_t> off_phase_;               // by aligned link: its place one off
  // The data of the pair being produced at places that correspond, by
  // source datum and by target datum.
  using DataPair = std::pair<std::uint32_t, std::uint32_t>;
  std::vector<DataPair> same_data_, same_data_by_target_;
  /// By source, the target its seeds name, and by target the source
  /// (several_seeded where the seeds name several).
  std::vector<std::uint32_t> seeded_target_, seeded_source_;
  /// By (source, target) of one code named through one pair alone: whether
  /// its calls belie it.
  std::map<std::pair<std::uint32_t, std::uint32_t>, bool> calls_belie_;
  /// By source, as last weighed: the partner weighed and the function its
  /// order or place names against it (no_function where none).
  std::vector<std::uint32_t> placed_for_, placed_by_;
  /// By source: the partner that new code in its place, with the partner's
  /// body inlined, was seen to dispute, and that code (no_function where none).
  std::vector<std::uint32_t> inlined_for_, inlined_by_;
  /// By source: the partner a crossed look-alike pair was seen to dispute,
  /// and the function the order names instead (no_function where none).
  std::vector<std::uint32_t> crossed_for_, crossed_by_;
  /// By source: the RVA of the target's place its exported name names, no
  /// listed function's start (no_function where none).
  std::vector<std::uint32_t> named_at_;
  /// By target: the RVA of the source's place its exported name names, no
  /// listed function's start (no_function where none).
  std::vector<std::uint32_t> leaf_named_;
  /// By source: as many functions have its code in both builds.
  std::vector<std::uint8_t> family_kept_;
};

}  // namespace

Result<MatchOutcome> propagate_matching(const BuildFunctions& source, const BuildFunctions& target,
                                        const std::vector<SeedPair>& seeds, SearchBudget& budget) {
  Propagation p(source, target, budget);
  if (auto r = p.run(seeds); !r) return std::unexpected(r.error());
  return p.outcome();
}

}  // namespace kelbrin::analysis
