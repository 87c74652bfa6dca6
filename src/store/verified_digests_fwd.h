// The store's name for an operation's digest memo, for headers that only
// pass a pointer to it.
#pragma once

namespace kelbrin::analysis {
class VerifiedDigests;
}  // namespace kelbrin::analysis

namespace kelbrin::store {
using VerifiedDigests = analysis::VerifiedDigests;
}  // namespace kelbrin::store
