# The Windows build of the unit tests (scripts/build-windows with
# KELBRIN_WIN_UNIT_TESTS set): the areas with Win32 arms or standing right on
# them, cross-built next to kelbrin.exe from the same libraries and run under
# Wine by program.cmake. Platform-neutral areas run only in the Linux build.
# Left out: cases that only hold on Linux (fork, signals, FIFOs, /proc, /dev),
# kept in tests/<area>/*_linux_test.cpp, and the files below, whose oracles
# are Linux tools (sqlite3, gzip, flock), mount namespaces or a FIFO.
include(${CMAKE_CURRENT_LIST_DIR}/unit_areas.cmake)
set(kelbrin_win_unit_linux_only store/store_open_test.cpp store/encoded_assets_test.cpp
  store/asset_store_test.cpp)

# GoogleTest from the source that Debian's googletest package installs.
set(KELBRIN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source folder")
if(NOT EXISTS ${KELBRIN_GTEST_SOURCE}/googletest/CMakeLists.txt)
  message(FATAL_ERROR "the googletest package is missing (${KELBRIN_GTEST_SOURCE}): run scripts/install-deps")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${KELBRIN_GTEST_SOURCE}/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
target_compile_options(gtest PRIVATE -Wno-error)
target_compile_options(gtest_main PRIVATE -Wno-error)

add_custom_target(kelbrin_win_unit_tests)
foreach(area IN LISTS kelbrin_win_unit_areas)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${area}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_linux_test\\.cpp$")
  foreach(linux_only IN LISTS kelbrin_win_unit_linux_only)
    list(REMOVE_ITEM srcs ${CMAKE_SOURCE_DIR}/tests/${linux_only})
  endforeach()
  add_executable(test_${area} ${srcs})
  target_link_libraries(test_${area} PRIVATE kelbrin_${area} gtest gtest_main)
  target_include_directories(test_${area} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  # Wine shows the Linux root as drive Z:.
  target_compile_definitions(test_${area} PRIVATE
    KELBRIN_SOURCE_DIR="Z:${CMAKE_SOURCE_DIR}"
    KELBRIN_BINARY_DIR="Z:${CMAKE_BINARY_DIR}")
  add_dependencies(kelbrin_win_unit_tests test_${area})
endforeach()
