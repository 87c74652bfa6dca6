# The crash-point harness of a migration run: a driver that runs one kelbrin
# command line on a home, and the test that kills it at the mutating file
# calls of a migration and of its resume. Only where file calls are
# reported (test builds).
if(KELBRIN_FILE_HOOKS)
  add_executable(migration_crash_driver ${CMAKE_CURRENT_LIST_DIR}/crash/migration_crash_driver.cpp)
  target_link_libraries(migration_crash_driver PRIVATE kelbrin_cli)
  target_include_directories(migration_crash_driver PRIVATE ${CMAKE_SOURCE_DIR}/src)

  add_executable(test_migration_crash ${CMAKE_CURRENT_LIST_DIR}/crash/migration_crash_points_test.cpp)
  target_link_libraries(test_migration_crash PRIVATE kelbrin_cli GTest::gtest GTest::gtest_main)
  target_include_directories(test_migration_crash PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  kelbrin_test_paths(test_migration_crash)
  add_dependencies(test_migration_crash migration_crash_driver)
  # The sample takes about a minute; a full sweep (KELBRIN_CRASH_FULL=1) tens of minutes.
  kelbrin_discover_tests(test_migration_crash
    ENVIRONMENT "KELBRIN_CRASH_DRIVER=$<TARGET_FILE:migration_crash_driver>" PROPERTIES TIMEOUT 3600)
endif()
