#include "analysis/function_match/link_alignment.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace kelbrin::analysis {
namespace {

// Of the `shared` words two codes share read from one end (`x`, `y`, `nx`
// and `ny` words long), how many lie before every place the edit that
// ends the shared code could lie at. Where the shared code ends a run of
// repeats (a unit of up to `max_repeat_period` words, twice or more) and
// the other code goes on repeating there, the run is longer in that code:
// an insertion anywhere in it (a call among calls alike, a store in a row)
// reads the same, so no place of the run is told.
template <class X, class Y>
std::size_t before_every_edit(std::size_t shared, std::size_t nx, std::size_t ny, X x, Y y) {
  std::size_t sure = shared;
  for (std::size_t period = 1; period <= max_repeat_period && 2 * period <= shared; ++period) {
    const bool goes_on = (shared < ny && y(shared) == x(shared - period)) ||
                         (shared < nx && x(shared) == y(shared - period));
    if (!goes_on) continue;
    std::size_t from = shared - period;  // the run's start
    while (from > 0 && x(from - 1) == x(from - 1 + period)) --from;
    if (shared - from >= 2 * period) sure = std::min(sure, from);
  }
  return sure;
}

// The links of two functions that correspond: those whose instructions lie
// in the code the two functions share at the start or at the end of a
// stretch, before any place its edit could lie at (`before_every_edit`),
// where that tells one place only. Two stretches of one length
// correspond place by place from both ends; where one is longer, a place
// both its start and its end hold could lie at either (a call dropped from
// between two alike), and corresponds to none. `cuts` ends each stretch
// (the last at both codes' ends); a cut's place holds no link.
void align_stretches(std::span<const FunctionLink> a, std::span<const FunctionLink> b,
                     std::span<const std::uint32_t> wa, std::span<const std::uint32_t> wb,
                     std::span<const std::pair<std::uint32_t, std::uint32_t>> cuts, PlacePairs& out) {
  std::size_t j = 0, k = 0;
  std::uint32_t a0 = 0, b0 = 0;  // the stretch's start in each
  for (const auto& [a1, b1] : cuts) {
    const std::size_t n = a1 - a0, m = b1 - b0, shorter = std::min(n, m);
    std::size_t prefix = 0, suffix = 0;
    while (prefix < shorter && wa[a0 + prefix] == wb[b0 + prefix]) ++prefix;
    while (suffix < shorter && wa[a1 - 1 - suffix] == wb[b1 - 1 - suffix]) ++suffix;
    prefix = before_every_edit(
        prefix, n, m, [&](std::size_t i) { return wa[a0 + i]; }, [&](std::size_t i) { return wb[b0 + i]; });
    suffix = before_every_edit(
        suffix, n, m, [&](std::size_t i) { return wa[a1 - 1 - i]; }, [&](std::size_t i) { return wb[b1 - 1 - i]; });
    std::size_t head = prefix, tail = suffix;  // places told from the start, from the end
    if (n != m) {
      head = std::min({prefix, n - std::min(n, suffix), m - std::min(m, suffix)});
      tail = std::min({suffix, n - std::min(n, prefix), m - std::min(m, prefix)});
    }
    for (; k < a.size() && a[k].at < a1; ++k) {
      const std::size_t at = a[k].at;
      std::size_t other;
      if (at < a0) {
        continue;  // at a cut: a link is none
      } else if (at - a0 < head) {
        other = b0 + (at - a0);
      } else if (a1 - at <= tail) {
        other = b1 - (a1 - at);
      } else {
        continue;
      }
      while (j < b.size() && b[j].at < other) ++j;
      if (j < b.size() && b[j].at == other) {
        out.emplace_back(static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(j));
      }
    }
    a0 = a1 + 1;
    b0 = b1 + 1;
  }
}

// The places of `x` (`n` words) and `y` (`m`) that the shortest edit
// script from one to the other keeps (Myers' greedy algorithm: of equal
// scripts, the one that keeps the earliest words), ascending; false where
// it needs more than `max_stretch_edits` edits. `trace` is the room of the
// script's steps; each step is counted into `work`.
template <class X, class Y>
bool kept_places(std::int64_t n, std::int64_t m, X x, Y y, std::vector<std::int32_t>& trace, PlacePairs& out,
                 std::uint64_t& work) {
  out.clear();
  constexpr std::int64_t cap = max_stretch_edits, width = 2 * cap + 3, mid = cap + 1;
  if (n - m > cap || m - n > cap) return false;
  trace.assign(static_cast<std::size_t>(width), 0);
  std::int64_t edits = -1;
  for (std::int64_t d = 0; d <= cap && edits < 0; ++d) {
    // The furthest place on each diagonal after `d - 1` edits, kept for the
    // way back.
    const std::size_t row = static_cast<std::size_t>(d * width);
    if (d > 0) {
      trace.resize(row + static_cast<std::size_t>(width));
      std::copy_n(trace.begin() + static_cast<std::ptrdiff_t>(row - width), width,
                  trace.begin() + static_cast<std::ptrdiff_t>(row));
    }
    std::int32_t* v = trace.data() + row;
    for (std::int64_t k = -d; k <= d; k += 2) {
      std::int64_t i = k == -d || (k != d && v[mid + k - 1] < v[mid + k + 1]) ? v[mid + k + 1] : v[mid + k - 1] + 1;
      std::int64_t j = i - k;
      while (i < n && j < m && x(i) == y(j)) ++i, ++j, ++work;
      ++work;
      v[mid + k] = static_cast<std::int32_t>(i);
      if (i >= n && j >= m) {
        edits = d;
        break;
      }
    }
  }
  if (edits < 0) return false;
  std::int64_t i = n, j = m;
  for (std::int64_t d = edits; d > 0; --d) {
    const std::int32_t* v = trace.data() + static_cast<std::size_t>((d - 1) * width);
    const std::int64_t k = i - j;
    const bool down = k == -d || (k != d && v[mid + k - 1] < v[mid + k + 1]);
    const std::int64_t pk = down ? k + 1 : k - 1, pi = v[mid + pk], from = down ? pi : pi + 1;
    for (; i > from; --i, --j) out.emplace_back(static_cast<std::uint32_t>(i - 1), static_cast<std::uint32_t>(j - 1));
    i = pi, j = pi - pk;
  }
  for (; i > 0 && j > 0; --i, --j) out.emplace_back(static_cast<std::uint32_t>(i - 1), static_cast<std::uint32_t>(j - 1));
  std::ranges::reverse(out);
  work += static_cast<std::uint64_t>(edits * edits);
  return true;
}

// The place `kept` keeps `p` of the first code at, if any (a script is
// ascending in both codes).
std::optional<std::uint32_t> kept_at(const PlacePairs& kept, std::uint32_t p) {
  const auto it = std::ranges::lower_bound(kept, p, {}, &std::pair<std::uint32_t, std::uint32_t>::first);
  if (it == kept.end() || it->first != p) return std::nullopt;
  return it->second;
}

// The place of the first code `kept` keeps at `q` of the second, if any.
std::optional<std::uint32_t> kept_from(const PlacePairs& kept, std::uint32_t q) {
  const auto it = std::ranges::lower_bound(kept, q, {}, &std::pair<std::uint32_t, std::uint32_t>::second);
  if (it == kept.end() || it->second != q) return std::nullopt;
  return it->first;
}

// The sides of `p` kept at `q` whose places beside it `kept` keeps beside
// `q` (0, 1 or 2), 0 where `p` is not kept at `q`.
int sides_kept(const PlacePairs& kept, std::uint32_t p, std::uint32_t q) {
  if (kept_at(kept, p) != q) return 0;
  return int(p > 0 && q > 0 && kept_at(kept, p - 1) == q - 1) + int(kept_at(kept, p + 1) == q + 1);
}

// The shortest edit scripts of each stretch between `cuts` (as
// align_stretches reads them), made from the stretch's start and from its
// end, into `room.forward` and `room.backward` in the places of the whole
// codes; a stretch of more edits keeps nothing in either.
void edit_scripts(std::span<const std::uint32_t> wa, std::span<const std::uint32_t> wb,
                  std::span<const std::pair<std::uint32_t, std::uint32_t>> cuts, AnchoredLinks& room) {
  room.forward.clear();
  room.backward.clear();
  std::uint32_t a0 = 0, b0 = 0;
  for (const auto& [a1, b1] : cuts) {
    const std::int64_t n = std::int64_t{a1} - a0, m = std::int64_t{b1} - b0;
    const auto fx = [&](std::int64_t i) { return wa[static_cast<std::size_t>(a0 + i)]; };
    const auto fy = [&](std::int64_t i) { return wb[static_cast<std::size_t>(b0 + i)]; };
    const auto rx = [&](std::int64_t i) { return wa[static_cast<std::size_t>(a1 - 1 - i)]; };
    const auto ry = [&](std::int64_t i) { return wb[static_cast<std::size_t>(b1 - 1 - i)]; };
    if (n > 0 && m > 0 && kept_places(n, m, fx, fy, room.trace, room.stretch, room.work)) {
      for (const auto& [p, q] : room.stretch) room.forward.emplace_back(a0 + p, b0 + q);
      if (kept_places(n, m, rx, ry, room.trace, room.stretch, room.work)) {
        for (auto it = room.stretch.rbegin(); it != room.stretch.rend(); ++it) {
          room.backward.emplace_back(a1 - 1 - it->first, b1 - 1 - it->second);
        }
      } else {
        room.forward.resize(room.forward.size() - room.stretch.size());
      }
    }
    a0 = a1 + 1;
    b0 = b1 + 1;
  }
  room.work += room.forward.size() + room.backward.size();
}

// Whether a script keeps either place of a link told elsewhere at another
// place: an edit as short puts it elsewhere (an insertion beside code that
// repeats can lie at either end of the repeat).
bool scripts_belie(const AnchoredLinks& room, std::uint32_t p, std::uint32_t q) {
  for (const PlacePairs* kept : {&room.forward, &room.backward}) {
    const std::optional<std::uint32_t> at = kept_at(*kept, p), from = kept_from(*kept, q);
    if ((at && *at != q) || (from && *from != p)) return true;
  }
  return false;
}

// The links both scripts keep at one place (where the two differ, repeated
// code leaves the place open), with an instruction beside it kept beside
// it, appended to `out`, and how surely each is told to `told`.
void align_by_edits(std::span<const FunctionLink> a, std::span<const FunctionLink> b, const AnchoredLinks& room,
                    PlacePairs& out, std::vector<LinkTold>& told) {
  std::size_t j = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    const std::uint32_t p = a[k].at;
    const std::optional<std::uint32_t> q = kept_at(room.forward, p);
    if (!q) continue;
    const int sides = std::min(sides_kept(room.forward, p, *q), sides_kept(room.backward, p, *q));
    if (sides == 0) continue;
    while (j < b.size() && b[j].at < *q) ++j;
    if (j < b.size() && b[j].at == *q) {
      out.emplace_back(static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(j));
      told.push_back(sides == 2 ? LinkTold::between_anchors : LinkTold::beside_an_edit);
    }
  }
}

}  // namespace

PlacePairs unique_anchors(std::span<const std::uint32_t> wa, std::span<const std::uint32_t> wb,
                          std::span<const FunctionLink> la, std::span<const FunctionLink> lb) {
  const auto linked = [](std::span<const FunctionLink> links, std::uint32_t at) {
    return std::ranges::binary_search(links, at, {}, &FunctionLink::at);
  };
  const auto stretch = [&](std::uint32_t i, std::uint32_t j) {
    if (i < anchor_context || j < anchor_context || i + anchor_context >= wa.size() || j + anchor_context >= wb.size()) {
      return false;
    }
    for (std::uint32_t d = 1; d <= anchor_context; ++d) {
      if (wa[i - d] != wb[j - d] || wa[i + d] != wb[j + d]) return false;
    }
    return true;
  };
  const auto by_word = [](std::span<const std::uint32_t> w) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;  // (word, place)
    out.reserve(w.size());
    for (std::uint32_t i = 0; i < w.size(); ++i) out.emplace_back(w[i], i);
    std::ranges::sort(out);
    return out;
  };
  const auto once = [](const std::vector<std::pair<std::uint32_t, std::uint32_t>>& s, std::size_t i) {
    return (i == 0 || s[i - 1].first != s[i].first) && (i + 1 == s.size() || s[i + 1].first != s[i].first);
  };
  const auto sa = by_word(wa), sb = by_word(wb);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> common;  // (place in a, place in b)
  for (std::size_t i = 0, j = 0; i < sa.size() && j < sb.size();) {
    if (sa[i].first < sb[j].first) {
      ++i;
    } else if (sb[j].first < sa[i].first) {
      ++j;
    } else {
      const std::uint32_t pa = sa[i].second, pb = sb[j].second;
      if (once(sa, i) && once(sb, j) && !linked(la, pa) && !linked(lb, pb) && stretch(pa, pb)) {
        common.emplace_back(pa, pb);
      }
      const std::uint32_t word = sa[i].first;
      while (i < sa.size() && sa[i].first == word) ++i;
      while (j < sb.size() && sb[j].first == word) ++j;
    }
  }
  std::ranges::sort(common);
  // The longest chain increasing in b too (patience sorting).
  std::vector<std::uint32_t> tails, before(common.size());
  for (std::uint32_t k = 0; k < common.size(); ++k) {
    const auto at = std::ranges::lower_bound(tails, common[k].second, {},
                                             [&](std::uint32_t t) { return common[t].second; });
    before[k] = at == tails.begin() ? std::numeric_limits<std::uint32_t>::max() : *(at - 1);
    if (at == tails.end()) {
      tails.push_back(k);
    } else {
      *at = k;
    }
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> chain;
  for (std::uint32_t k = tails.empty() ? std::numeric_limits<std::uint32_t>::max() : tails.back();
       k != std::numeric_limits<std::uint32_t>::max(); k = before[k]) {
    chain.push_back(common[k]);
  }
  std::ranges::reverse(chain);
  return chain;
}

PlacePairs align_links(std::span<const FunctionLink> a, std::span<const FunctionLink> b,
                       std::span<const std::uint32_t> wa, std::span<const std::uint32_t> wb,
                       AnchoredLinks* anchored) {
  PlacePairs out;
  if (anchored != nullptr) {
    anchored->told.clear();
    anchored->work = 0;
  }
  if (a.empty() || b.empty()) return out;
  const std::pair<std::uint32_t, std::uint32_t> ends{static_cast<std::uint32_t>(wa.size()),
                                                     static_cast<std::uint32_t>(wb.size())};
  align_stretches(a, b, wa, wb, std::span(&ends, 1), out);
  if (anchored == nullptr) return out;
  PlacePairs cuts = unique_anchors(wa, wb, a, b);
  anchored->work += wa.size() + wb.size();
  cuts.push_back(ends);
  PlacePairs more;
  if (cuts.size() > 1) align_stretches(a, b, wa, wb, cuts, more);
  std::vector<LinkTold> more_told(more.size(), LinkTold::between_anchors);
  edit_scripts(wa, wb, cuts, *anchored);
  align_by_edits(a, b, *anchored, more, more_told);
  // A link the codes' ends or the anchors tell that an edit script as short
  // puts elsewhere is told by none.
  const auto belied = [&](const std::pair<std::uint32_t, std::uint32_t>& l) {
    return scripts_belie(*anchored, a[l.first].at, b[l.second].at);
  };
  std::erase_if(out, belied);
  anchored->told.assign(out.size(), LinkTold::by_ends);
  // The ends' correspondences first; a link they place is not placed
  // again, nor one the anchors placed by the edits.
  const std::size_t told = out.size();
  std::vector<bool> placed_a(a.size()), placed_b(b.size());
  for (const auto& [ks, kt] : out) placed_a[ks] = placed_b[kt] = true;
  for (std::size_t i = 0; i < more.size(); ++i) {
    const auto [ks, kt] = more[i];
    if (placed_a[ks] || placed_b[kt] || belied(more[i])) continue;
    placed_a[ks] = placed_b[kt] = true;
    out.emplace_back(ks, kt);
    anchored->told.push_back(more_told[i]);
  }
  if (out.size() > told) {
    std::vector<std::size_t> order(out.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::sort(order, {}, [&](std::size_t i) { return out[i].first; });
    PlacePairs sorted;
    std::vector<LinkTold> marks;
    for (const std::size_t i : order) {
      sorted.push_back(out[i]);
      marks.push_back(anchored->told[i]);
    }
    out = std::move(sorted);
    anchored->told = std::move(marks);
  }
  return out;
}

}  // namespace kelbrin::analysis
