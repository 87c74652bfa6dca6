# kelbrin_test_suites(<target>)
# One ctest entry per GoogleTest suite of <target> (named <target>.<suite>),
# its tests run together in one process with --gtest_filter=<suite>.*.
# Starting and stopping a sanitized test program costs 0.4-1 s of CPU, which
# was most of what a unit test cost when each test had its own process.
# The suites are listed after each link, as gtest_discover_tests does.
# A suite that runs for minutes is spread over several entries
# (kelbrin_spread_suite), so that ctest can run its parts side by side.
# Each runs with the tests' user folder (kelbrin_test_home.cmake).
set(KELBRIN_LIST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/list_test_suites.cmake)

# kelbrin_spread_suite(<target> <suite> <parts>)
# The suite runs as <parts> ctest entries <target>.<suite>.<i>, each a
# GoogleTest shard (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX) of its tests:
# together they run every test of the suite once. The suite needs at least
# <parts> tests for every entry to have work.
function(kelbrin_spread_suite target suite parts)
  set_property(TARGET ${target} APPEND PROPERTY KELBRIN_SPREAD_SUITES "${suite}=${parts}")
endfunction()

function(kelbrin_test_suites target)
  kelbrin_test_home_listed(home)
  set(listed ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${target}> -D OUT=${listed}
            -P ${KELBRIN_LIST_SUITES_SCRIPT}
    BYPRODUCTS ${listed}
    VERBATIM)
  file(GENERATE OUTPUT ${include_file} CONTENT "\
if(EXISTS [==[${listed}]==])
  include([==[${listed}]==])
  set(spread [==[$<TARGET_PROPERTY:${target},KELBRIN_SPREAD_SUITES>]==])
  foreach(suite IN LISTS kelbrin_suites)
    set(parts 1)
    foreach(entry IN LISTS spread)
      if(entry MATCHES \"^(.*)=([0-9]+)$\" AND CMAKE_MATCH_1 STREQUAL suite)
        set(parts \${CMAKE_MATCH_2})
      endif()
    endforeach()
    if(parts EQUAL 1)
      add_test(${target}.\${suite} [==[$<TARGET_FILE:${target}>]==] --gtest_filter=\${suite}.*)
      set_tests_properties(${target}.\${suite} PROPERTIES
        WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==] TIMEOUT 3600)
      set(test ${target}.\${suite})
      ${home}
      continue()
    endif()
    math(EXPR last \"\${parts} - 1\")
    foreach(part RANGE \${last})
      add_test(${target}.\${suite}.\${part} [==[$<TARGET_FILE:${target}>]==] --gtest_filter=\${suite}.*)
      set_tests_properties(${target}.\${suite}.\${part} PROPERTIES
        ENVIRONMENT \"GTEST_TOTAL_SHARDS=\${parts};GTEST_SHARD_INDEX=\${part}\"
        WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==] TIMEOUT 3600)
      set(test ${target}.\${suite}.\${part})
      ${home}
    endforeach()
  endforeach()
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
