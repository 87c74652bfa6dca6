# kelbrin_test_suites(<target>)
# One ctest entry per GoogleTest suite of <target> (named <target>.<suite>),
# its tests run together in one process with --gtest_filter=<suite>.*.
# Starting and stopping a sanitized test program costs 0.4-1 s of CPU, which
# was most of what a unit test cost when each test had its own process.
# The suites are listed after each link, as gtest_discover_tests does.
set(KELBRIN_LIST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/list_test_suites.cmake)

function(kelbrin_test_suites target)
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
  foreach(suite IN LISTS kelbrin_suites)
    add_test(${target}.\${suite} [==[$<TARGET_FILE:${target}>]==] --gtest_filter=\${suite}.*)
    set_tests_properties(${target}.\${suite} PROPERTIES
      WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==] TIMEOUT 3600)
  endforeach()
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
