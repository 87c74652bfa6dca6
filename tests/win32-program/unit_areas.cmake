# The areas whose unit tests are cross-built and run under Wine: those with
# Win32 arms or standing right on them (platform; store files, locks,
# renames and home; the script host's child process).
set(kelbrin_win_unit_areas platform store bridge)
