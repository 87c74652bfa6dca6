/*
 * Holds one process-wide function pointer that publication calls through; installing again
 * replaces the former step, and installing null makes finalization a plain success again.
 */
#include "store/publication_finalizer.h"

namespace kelbrin::store {
namespace {

PublicationFinalizer installed = nullptr;

}  // namespace

void set_publication_finalizer(PublicationFinalizer finalizer) { installed = finalizer; }

Result<void> finalize_published_revision(const Store& store, const LockToken& lock, const RecipeManifest& manifest,
                                         VerifiedDigests* digests) {
  if (installed == nullptr) return {};
  return installed(store, lock, manifest, digests);
}

}  // namespace kelbrin::store
