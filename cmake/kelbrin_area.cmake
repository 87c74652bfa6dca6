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
endfunction()

# kelbrin_test_area(<name> [DEPS <lib>...])
# One GoogleTest binary per area from every .cpp in tests/<name>/.
# Tests get KELBRIN_SOURCE_DIR and KELBRIN_BINARY_DIR as macros.
function(kelbrin_test_area name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${name}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main)
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(test_${name} PRIVATE
    KELBRIN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KELBRIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # Unit tests do not depend on the program; tests/e2e does.
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60)
endfunction()
