// The job placement of Windows children, open to the platform's own tests.
#pragma once

#include <windows.h>

#include "core/error.h"

namespace kelbrin::platform {

/// Puts the child into a new job whose last handle closing ends it
/// (kill-on-job-close); the caller owns the job handle. CHILD_JOB_*.
Result<HANDLE> assign_child_to_kill_job(HANDLE child);

using JobAssigner = Result<HANDLE> (*)(HANDLE child);

/// A child created suspended is placed in its job by `assign`, then its
/// thread resumed. A child that cannot be placed never runs: it is
/// terminated and waited for, and the placement error returned. The thread
/// handle is closed on both roads; the process handle stays the caller's.
Result<HANDLE> place_suspended_child(HANDLE process, HANDLE thread, JobAssigner assign);

}  // namespace kelbrin::platform
