# cmake -D PROGRAM=<test program> -D OUT=<file> -P list_test_suites.cmake
# Writes `set(kelbrin_suites ...)`: the GoogleTest suites PROGRAM holds.
execute_process(COMMAND ${PROGRAM} --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  # "Suite." or "Prefix/Suite.  # TypeParam = ...": a suite; test names are indented.
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.")
    list(APPEND suites ${CMAKE_MATCH_1})
  endif()
endforeach()
file(WRITE ${OUT} "set(kelbrin_suites [==[${suites}]==])\n")
