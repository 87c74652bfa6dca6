include(${CMAKE_CURRENT_LIST_DIR}/kelbrin_test_home.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/kelbrin_test_suites.cmake)

# kelbrin_no_narrow_paths(<target>)
# In the Windows build a std::filesystem::path made from narrow text names
# another file (src/platform/narrow_paths_win32.h): there it does not compile.
function(kelbrin_no_narrow_paths target)
  if(WIN32)
    target_compile_options(${target} PRIVATE -include ${CMAKE_SOURCE_DIR}/src/platform/narrow_paths_win32.h)
  endif()
endfunction()

# kelbrin_area(<name> [DEPS <lib>...] [SOURCES <file>...])
# Makes the library kelbrin_<name> from every .cpp under src/<name>/
# (plus SOURCES), with src/ on the include path.
function(kelbrin_area name)
  cmake_parse_arguments(A "" "" "DEPS;SOURCES;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  foreach(ex IN LISTS A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  if(NOT srcs AND NOT A_SOURCES)
    return()  # an area with no code yet
  endif()
  add_library(kelbrin_${name} STATIC ${srcs} ${A_SOURCES})
  target_include_directories(kelbrin_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(kelbrin_${name} PUBLIC ${A_DEPS})
  kelbrin_no_narrow_paths(kelbrin_${name})
endfunction()

# kelbrin_test_paths(<target>)
# Gives a test program KELBRIN_SOURCE_DIR and KELBRIN_BINARY_DIR: macros
# that name the trees through one small object, so that no other object
# holds a path and a fresh clone's tests come from the compiler cache.
function(kelbrin_test_paths target)
  if(NOT TARGET kelbrin_test_paths)
    configure_file(${CMAKE_SOURCE_DIR}/tests/support/test_paths.cpp.in
                   ${CMAKE_BINARY_DIR}/tests/test_paths.cpp @ONLY)
    add_library(kelbrin_test_paths OBJECT ${CMAKE_BINARY_DIR}/tests/test_paths.cpp)
    target_include_directories(kelbrin_test_paths PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  endif()
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:kelbrin_test_paths>)
  target_compile_definitions(${target} PRIVATE
    "KELBRIN_SOURCE_DIR=(::kelbrin::test_support::source_dir())"
    "KELBRIN_BINARY_DIR=(::kelbrin::test_support::binary_dir())")
  target_compile_options(${target} PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/support/test_paths.h)
endfunction()

# kelbrin_test_area(<name> [DEPS <lib>...])
# One GoogleTest binary per area from every .cpp in tests/<name>/.
# Tests get KELBRIN_SOURCE_DIR and KELBRIN_BINARY_DIR (kelbrin_test_paths);
# ctest runs them a suite at a time (kelbrin_test_suites).
function(kelbrin_test_area name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${name}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main)
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  kelbrin_test_paths(test_${name})
  # Unit tests do not depend on the program; tests/e2e does.
  kelbrin_test_suites(test_${name})
endfunction()
