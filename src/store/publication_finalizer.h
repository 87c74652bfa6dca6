// The step the recipe publication runs on each revision it publishes:
// binary finalization, which lives above the store and is installed here by
// the program at start. Without one installed, publication finalizes nothing.
#pragma once

#include "core/error.h"

namespace kelbrin::analysis {
class VerifiedDigests;
}  // namespace kelbrin::analysis

namespace kelbrin::store {

class Store;
class LockToken;
struct RecipeManifest;
using VerifiedDigests = analysis::VerifiedDigests;

/// Runs under the publication's lock on a published, verified manifest.
using PublicationFinalizer = Result<void> (*)(const Store& store, const LockToken& lock,
                                              const RecipeManifest& manifest, VerifiedDigests* digests);

void set_publication_finalizer(PublicationFinalizer finalizer);
/// The installed step's result; success when none is installed.
Result<void> finalize_published_revision(const Store& store, const LockToken& lock, const RecipeManifest& manifest,
                                         VerifiedDigests* digests);

}  // namespace kelbrin::store
