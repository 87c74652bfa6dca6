// A crash point for end-to-end tests of interrupted work. In builds with
// file hooks only: when KELBRIN_CRASH_AT_FILE_CALL holds a number N, the
// process ends abruptly (no cleanup, no output) just before its N-th disk
// change, as if it had been killed there. Release builds ignore it.
#pragma once

namespace kelbrin::cli {

/// Exit status of a process ended at the crash point.
inline constexpr int crash_point_exit_status = 86;

void install_crash_point();

}  // namespace kelbrin::cli
