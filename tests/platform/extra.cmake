# Extra targets of the platform tests:
# - the native test client (tools/test-client) named like a client, WowClassic.exe;
# - test_platform_live: the Linux platform layer against the running native
#   client and the Windows Wow.exe under Wine (one ctest test, since the
#   cases share one Wine prefix and must not run in parallel);
# - the mingw-w64 cross build of the Win32 platform layer, its check program
#   and Wow.exe, and the run of that program under Wine.
# Wine gets a private prefix under the build folder, created once per test
# run by a setup test and shut down by a cleanup test, and runs headless.

add_executable(kelbrin_test_client ${CMAKE_SOURCE_DIR}/tools/test-client/test_client.c)
set_target_properties(kelbrin_test_client PROPERTIES OUTPUT_NAME WowClassic SUFFIX ".exe" C_STANDARD 11)
# A plain process: no sanitizer shadow memory in the map the tests walk.
target_compile_options(kelbrin_test_client PRIVATE -fno-sanitize=all)
target_link_options(kelbrin_test_client PRIVATE -fno-sanitize=all)

file(GLOB platform_live_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/live/*.cpp)
add_executable(test_platform_live ${platform_live_sources})
target_link_libraries(test_platform_live PRIVATE kelbrin_platform kelbrin_json GTest::gtest GTest::gtest_main)
target_include_directories(test_platform_live PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
kelbrin_test_paths(test_platform_live)
add_dependencies(test_platform_live kelbrin_test_client)

find_program(KELBRIN_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(KELBRIN_WINE NAMES wine64 wine PATHS /usr/lib/wine)
find_program(KELBRIN_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine)
find_program(KELBRIN_MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix)

set(kelbrin_win32_dir ${CMAKE_BINARY_DIR}/win32)
set(kelbrin_wine_prefix ${CMAKE_BINARY_DIR}/wine-prefix)
set(kelbrin_wine_env
  --unset=DISPLAY --unset=WAYLAND_DISPLAY
  WINEPREFIX=${kelbrin_wine_prefix} WINEDEBUG=-all WINEDLLOVERRIDES=${kelbrin_wine_dll_overrides})

if(KELBRIN_WINE AND KELBRIN_WINESERVER AND KELBRIN_MINGW_CXX)
  include(ExternalProject)
  set(kelbrin_win32_launcher)
  if(CCACHE_PROGRAM)
    set(kelbrin_win32_launcher -DCMAKE_C_COMPILER_LAUNCHER=${CCACHE_PROGRAM}
      -DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE_PROGRAM})
  endif()
  ExternalProject_Add(kelbrin_win32_build
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/win32
    BINARY_DIR ${kelbrin_win32_dir}
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/win32/mingw_toolchain.cmake
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE=-O1 -DCMAKE_CXX_FLAGS_RELEASE=-O1
      ${kelbrin_win32_launcher}
      -DKELBRIN_SOURCE_DIR=${CMAKE_SOURCE_DIR}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${kelbrin_win32_dir}/platform_win32_test.exe ${kelbrin_win32_dir}/Wow.exe
                     ${kelbrin_win32_dir}/WowAligned.exe)
  add_dependencies(test_platform_live kelbrin_win32_build)

  add_test(NAME platform_wine_prefix
    COMMAND ${CMAKE_COMMAND} -E env ${kelbrin_wine_env} sh ${kelbrin_wine_session} ${KELBRIN_WINE})
  set_tests_properties(platform_wine_prefix PROPERTIES FIXTURES_SETUP kelbrin_wine TIMEOUT 600)
  add_test(NAME platform_wine_shutdown
    COMMAND ${CMAKE_COMMAND} -E env ${kelbrin_wine_env} sh -c "\"$0\" -k; exit 0" ${KELBRIN_WINESERVER})
  set_tests_properties(platform_wine_shutdown PROPERTIES FIXTURES_CLEANUP kelbrin_wine)

  # Paths as Wine sees them: Z: is the Linux root.
  add_test(NAME platform_win32
    COMMAND ${CMAKE_COMMAND} -E env ${kelbrin_wine_env}
      sh ${kelbrin_wine_session} ${KELBRIN_WINE} ${kelbrin_win32_dir}/platform_win32_test.exe
      Z:${kelbrin_win32_dir} Z:${CMAKE_BINARY_DIR}/tests/platform-win32-tmp)
  set_tests_properties(platform_win32 PROPERTIES
    FIXTURES_REQUIRED kelbrin_wine RESOURCE_LOCK kelbrin_wine TIMEOUT 600)
  set(kelbrin_live_wine_env
    KELBRIN_WINE=${KELBRIN_WINE} KELBRIN_WOW_EXE=${kelbrin_win32_dir}/Wow.exe
    WINEPREFIX=${kelbrin_wine_prefix})
  set(kelbrin_live_fixture FIXTURES_REQUIRED kelbrin_wine RESOURCE_LOCK kelbrin_wine)
else()
  message(STATUS "wine64 or mingw-w64 missing: the Win32 platform tests and the Wine client are skipped")
  add_test(NAME platform_win32 COMMAND ${CMAKE_COMMAND} -E echo
    "skipped: wine64 or mingw-w64 (x86_64-w64-mingw32-g++-posix) is not installed")
  set_tests_properties(platform_win32 PROPERTIES SKIP_REGULAR_EXPRESSION "skipped:")
  set(kelbrin_live_wine_env)
  set(kelbrin_live_fixture)
endif()

add_test(NAME platform_live COMMAND test_platform_live)
set_tests_properties(platform_live PROPERTIES
  ENVIRONMENT "KELBRIN_NATIVE_CLIENT=$<TARGET_FILE:kelbrin_test_client>;WINEDEBUG=-all;${kelbrin_live_wine_env}"
  TIMEOUT 900 ${kelbrin_live_fixture})

# Every path is read back as text through core/utf8_path.h (path_text_sites.sh).
add_test(NAME platform_path_text_sites COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/path_text_sites.sh ${CMAKE_SOURCE_DIR})
