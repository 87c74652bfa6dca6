# The user folder every test runs with. kelbrin's default home is .kelbrin
# in the user folder (USERPROFILE, else HOME) and its saved home is under
# APPDATA or that folder's .config: a test that names no home of its own
# would write into the user's. Every test runs with HOME at a folder of
# the build tree and none of the variables that name another home, so
# such a test writes there; test_home_untouched, run after every other
# test, fails naming what was left there or in the user profiles of the
# tests' Wine prefixes. The real programs' cache stays where the user's
# HOME put it.
#
# kelbrin_test_home_environment (ENVIRONMENT_MODIFICATION entries) and the
# fixture kelbrin_test_home go to every test: configure-time tests through
# kelbrin_test_home_directory(), the ones listed when ctest runs through
# kelbrin_test_home_listed() (kelbrin_test_suites and
# kelbrin_discover_tests call it).
set(KELBRIN_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
if(DEFINED ENV{KELBRIN_REAL_PROGRAMS} AND NOT "$ENV{KELBRIN_REAL_PROGRAMS}" STREQUAL "")
  set(KELBRIN_REAL_PROGRAMS_CACHE $ENV{KELBRIN_REAL_PROGRAMS})
else()
  set(KELBRIN_REAL_PROGRAMS_CACHE $ENV{HOME}/.cache/kelbrin/real-programs)
endif()
set(kelbrin_test_home_environment
  "HOME=set:${KELBRIN_TEST_HOME}"
  "KELBRIN_REAL_PROGRAMS=set:${KELBRIN_REAL_PROGRAMS_CACHE}")
foreach(name IN ITEMS USERPROFILE APPDATA LOCALAPPDATA KELBRIN_HOME KELBRIN_RECIPE_HOME KELBRIN_SKILL_HOME
                      XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME)
  list(APPEND kelbrin_test_home_environment "${name}=unset:")
endforeach()
# The homes test_home_untouched looks at: the default home, the saved
# home's configuration and the skill's default install folder of the tests'
# user folder, and the same in the user profiles of the Wine prefixes the
# tests make in the build tree (kelbrin.exe's user folder under Wine).
set(kelbrin_test_home_watched
  ${KELBRIN_TEST_HOME}/.kelbrin ${KELBRIN_TEST_HOME}/.config/kelbrin ${KELBRIN_TEST_HOME}/.agents
  ${CMAKE_BINARY_DIR}/wine-prefix*/drive_c/users/*/.kelbrin
  ${CMAKE_BINARY_DIR}/wine-prefix*/drive_c/users/*/AppData/Roaming/kelbrin
  ${CMAKE_BINARY_DIR}/wine-prefix*/drive_c/users/*/.agents)
set(kelbrin_test_home_fixture kelbrin_test_home)
set(kelbrin_test_home_check_script ${CMAKE_CURRENT_LIST_DIR}/test_home_check.cmake)

# kelbrin_test_home_directory()
# Gives every test added so far in the calling directory the test home.
function(kelbrin_test_home_directory)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} FIXTURES_CLEANUP cleanup)
    get_test_property(${test} FIXTURES_SETUP setup)
    if("${kelbrin_test_home_fixture}" IN_LIST cleanup OR "${kelbrin_test_home_fixture}" IN_LIST setup)
      continue()
    endif()
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION ${kelbrin_test_home_environment})
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED ${kelbrin_test_home_fixture})
  endforeach()
endfunction()

# kelbrin_test_home_listed(<out> [ENVIRONMENT_MODIFICATION <entry>...]
#   [FIXTURES_REQUIRED <name>...])
# A ctest script line that gives the test named by the ctest variable
# `test` the test home besides the given entries and fixtures.
function(kelbrin_test_home_listed out)
  cmake_parse_arguments(A "" "" "ENVIRONMENT_MODIFICATION;FIXTURES_REQUIRED" ${ARGN})
  set(environment ${A_ENVIRONMENT_MODIFICATION} ${kelbrin_test_home_environment})
  set(fixtures ${A_FIXTURES_REQUIRED} ${kelbrin_test_home_fixture})
  set(${out} "set_tests_properties(\"\${test}\" PROPERTIES
    ENVIRONMENT_MODIFICATION [==[${environment}]==] FIXTURES_REQUIRED [==[${fixtures}]==])" PARENT_SCOPE)
endfunction()

# kelbrin_discover_tests(<target> [ENVIRONMENT <var=value>...]
#   [ENVIRONMENT_MODIFICATION <entry>...] [FIXTURES_REQUIRED <name>...]
#   [PROPERTIES <property> <value>...])
# gtest_discover_tests of <target>, one test per GoogleTest test, each with
# the test home and the given variables and fixtures (lists, which
# gtest_discover_tests's PROPERTIES cannot carry).
function(kelbrin_discover_tests target)
  cmake_parse_arguments(A "" "" "ENVIRONMENT;ENVIRONMENT_MODIFICATION;FIXTURES_REQUIRED;PROPERTIES" ${ARGN})
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${A_PROPERTIES})
  kelbrin_test_home_listed(line ENVIRONMENT_MODIFICATION ${A_ENVIRONMENT_MODIFICATION}
    FIXTURES_REQUIRED ${A_FIXTURES_REQUIRED})
  set(environment)
  if(A_ENVIRONMENT)
    set(environment "set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT [==[${A_ENVIRONMENT}]==])")
  endif()
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_test_home.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT "\
foreach(test IN LISTS ${target}_TESTS)
  ${environment}
  ${line}
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# kelbrin_test_home_check()
# The tests that remove the watched homes before a run and, after every
# other test, fail naming what a test left in them.
function(kelbrin_test_home_check)
  file(MAKE_DIRECTORY ${KELBRIN_TEST_HOME})
  string(REPLACE ";" "," watched "${kelbrin_test_home_watched}")
  add_test(NAME test_home_prepare
    COMMAND ${CMAKE_COMMAND} -D WATCHED=${watched} -D MODE=prepare
            -P ${kelbrin_test_home_check_script})
  set_tests_properties(test_home_prepare PROPERTIES FIXTURES_SETUP ${kelbrin_test_home_fixture})
  add_test(NAME test_home_untouched
    COMMAND ${CMAKE_COMMAND} -D WATCHED=${watched} -D MODE=check
            -P ${kelbrin_test_home_check_script})
  set_tests_properties(test_home_untouched PROPERTIES FIXTURES_CLEANUP ${kelbrin_test_home_fixture})
endfunction()
