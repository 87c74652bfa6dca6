# kelbrin.exe, cross-built into this build folder by scripts/build-windows
# (the libraries come from its cache, ~/.cache/kelbrin/win-deps), and the
# end-to-end tests run it under Wine in the prefix of the Wine-hosted Wow.exe
# (the one the Linux live tests use): the WineClient cases, the A-to-B
# migration scenario and the comparison with the Linux program. The unit
# tests of the areas with Win32 arms (win32-program/unit_tests.cmake) are
# built with it and run under Wine in the prefix of the platform tests.
if(NOT (KELBRIN_WINE AND KELBRIN_MINGW_CXX AND TARGET test_e2e AND TARGET kelbrin_win32_build))
  add_test(NAME e2e_windows_program COMMAND ${CMAKE_COMMAND} -E echo
    "skipped: wine64 or mingw-w64 is not installed, so kelbrin.exe is not built")
  set_tests_properties(e2e_windows_program PROPERTIES SKIP_REGULAR_EXPRESSION "skipped:")
  return()
endif()

set(kelbrin_win_program_dir ${CMAKE_BINARY_DIR}/win-program)
set(kelbrin_win_exe ${kelbrin_win_program_dir}/package/bin/kelbrin.exe)
add_custom_target(kelbrin_windows_program ALL
  COMMAND ${CMAKE_COMMAND} -E env KELBRIN_WIN_OUT=${kelbrin_win_program_dir}/package
    KELBRIN_WIN_TREES=${kelbrin_win_program_dir} KELBRIN_WIN_UNIT_TESTS=1
    KELBRIN_HOST_CATALOG_ASSEMBLE=$<TARGET_FILE:kelbrin_catalog_assemble>
    ${CMAKE_SOURCE_DIR}/scripts/build-windows
  DEPENDS kelbrin_catalog_assemble
  COMMENT "Cross-building kelbrin.exe"
  USES_TERMINAL)
add_dependencies(test_e2e kelbrin_windows_program)

# The program under test as the e2e tests start it: kelbrin.exe under Wine.
set(kelbrin_wine_runtime_prefix ${CMAKE_BINARY_DIR}/wine-prefix-runtime)
string(REPLACE "/" "\\" kelbrin_win_exe_on_z "Z:${kelbrin_win_exe}")
file(CONFIGURE OUTPUT ${kelbrin_win_program_dir}/kelbrin-wine CONTENT [=[#!/bin/sh
# kelbrin.exe under Wine, headless, in the prefix of the Wine-hosted test client.
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX='@kelbrin_wine_runtime_prefix@' WINEDEBUG=-all WINEDLLOVERRIDES='@kelbrin_wine_dll_overrides@'
sh '@kelbrin_wine_session@' '@KELBRIN_WINE@' || exit 1
# Wine gives a program started from Linux the profile folders of its prefix
# (USERPROFILE, APPDATA), whatever the Linux environment holds. A variable
# KELBRIN_WINE_PROFILE_<NAME> reaches the program as <NAME>: cmd.exe, its
# parent then, sets it as a user's shell would. (cmd.exe reads that command
# line: the arguments of such a run hold none of & | < > ^ %.)
sets=
for name in $(env | sed -n 's/^KELBRIN_WINE_PROFILE_\([A-Za-z0-9_]*\)=.*/\1/p'); do
  sets="$sets set $name=%KELBRIN_WINE_PROFILE_$name%&&"
done
# KELBRIN_WINE_COMMAND_LINE, when set, is the rest of the command line as a
# user types it after the program's name: cmd.exe hands it on unchanged, and
# the program splits it by the rules of Windows command lines.
if [ -n "$KELBRIN_WINE_COMMAND_LINE" ]; then
  exec '@KELBRIN_WINE@' cmd.exe /c $sets '@kelbrin_win_exe_on_z@' %KELBRIN_WINE_COMMAND_LINE%
fi
if [ -n "$sets" ]; then
  # The words of $sets are the commands cmd.exe runs first.
  exec '@KELBRIN_WINE@' cmd.exe /c $sets '@kelbrin_win_exe_on_z@' "$@"
fi
exec '@KELBRIN_WINE@' '@kelbrin_win_exe@' "$@"
]=] @ONLY)
file(CHMOD ${kelbrin_win_program_dir}/kelbrin-wine PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# One entry per suite, so that ctest runs other tests beside each. The lock
# runs them one after another (close to two minutes): COST starts them
# before the minutes-long truth runs, so that on a machine without earlier
# timings the chain does not end the suite with the other cores idle.
foreach(suite IN ITEMS WineClient WineAlignedClient WindowsProgram MigrationScenario MigrationToB)
  add_test(NAME e2e_windows_program.${suite} COMMAND test_e2e --gtest_filter=${suite}.*)
  set_tests_properties(e2e_windows_program.${suite} PROPERTIES
    ENVIRONMENT "KELBRIN_BIN=${kelbrin_win_program_dir}/kelbrin-wine;KELBRIN_WINDOWS_PROGRAM=1;KELBRIN_LINUX_BIN=$<TARGET_FILE:kelbrin>;WINEDEBUG=-all;KELBRIN_WINE=${KELBRIN_WINE};KELBRIN_WOW_EXE=${kelbrin_win32_dir}/Wow.exe"
    RESOURCE_LOCK kelbrin_wine_runtime TIMEOUT 1800 COST 2000)
endforeach()

# The program's own code calls no narrow Windows or C runtime function
# (narrow_calls.sh): checked in the libraries kelbrin.exe is linked from.
find_program(KELBRIN_MINGW_NM x86_64-w64-mingw32-nm)
if(KELBRIN_MINGW_NM)
  set(kelbrin_win_libraries ${kelbrin_win_program_dir}/program/src/core/libkelbrin_json_value.a)
  foreach(area IN LISTS KELBRIN_AREAS)
    list(APPEND kelbrin_win_libraries ${kelbrin_win_program_dir}/program/src/${area}/libkelbrin_${area}.a)
  endforeach()
  add_test(NAME win32_no_narrow_calls
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/narrow_calls.sh ${KELBRIN_MINGW_NM} ${kelbrin_win_libraries})
endif()

# The cross-built unit tests, one ctest entry per area, serialized with the
# other users of the platform tests' prefix. The store's tests, which run
# for minutes under Wine, are dealt out to four entries (GoogleTest shards,
# win32_unit_store.<i>) that run side by side: they touch only temporary
# folders of their own (four shards together took 98 s where one after
# another took 318 s on a loaded machine).
include(${CMAKE_CURRENT_LIST_DIR}/unit_areas.cmake)
set(kelbrin_win_unit_parts_store 4)
foreach(area IN LISTS kelbrin_win_unit_areas)
  set(parts 1)
  if(DEFINED kelbrin_win_unit_parts_${area})
    set(parts ${kelbrin_win_unit_parts_${area}})
  endif()
  math(EXPR last "${parts} - 1")
  foreach(part RANGE ${last})
    set(name win32_unit_${area})
    set(shard)
    set(lock RESOURCE_LOCK kelbrin_wine)
    if(parts GREATER 1)
      set(name win32_unit_${area}.${part})
      set(shard GTEST_TOTAL_SHARDS=${parts} GTEST_SHARD_INDEX=${part})
      set(lock)
    endif()
    add_test(NAME ${name}
      COMMAND ${CMAKE_COMMAND} -E env ${kelbrin_wine_env} ${shard}
        sh ${kelbrin_wine_session} ${KELBRIN_WINE} ${kelbrin_win_program_dir}/program/tests/test_${area}.exe)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED kelbrin_wine ${lock} TIMEOUT 900)
  endforeach()
endforeach()
