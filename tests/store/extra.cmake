# The crash-point harness: a driver that runs one store mutation on a home,
# and the test that kills it at every mutating file call and checks what is
# left. Only where file calls are reported (test builds).
if(KELBRIN_FILE_HOOKS)
  add_executable(store_crash_driver ${CMAKE_CURRENT_LIST_DIR}/crash/store_crash_driver.cpp)
  target_link_libraries(store_crash_driver PRIVATE kelbrin_recipes kelbrin_store)
  target_include_directories(store_crash_driver PRIVATE ${CMAKE_SOURCE_DIR}/src)

  add_executable(test_store_crash ${CMAKE_CURRENT_LIST_DIR}/crash/crash_points_test.cpp)
  target_link_libraries(test_store_crash PRIVATE kelbrin_recipes kelbrin_store GTest::gtest GTest::gtest_main)
  target_include_directories(test_store_crash PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  kelbrin_test_paths(test_store_crash)
  add_dependencies(test_store_crash store_crash_driver)
  kelbrin_discover_tests(test_store_crash ENVIRONMENT "KELBRIN_CRASH_DRIVER=$<TARGET_FILE:store_crash_driver>"
    PROPERTIES TIMEOUT 900)
endif()
