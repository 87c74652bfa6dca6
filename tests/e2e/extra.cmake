# End-to-end tests: the built `kelbrin` run as a process against temporary
# folders, compared with golden files in tests/e2e/golden/.
file(GLOB kelbrin_e2e_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_executable(test_e2e ${kelbrin_e2e_sources})
target_link_libraries(test_e2e PRIVATE kelbrin_json kelbrin_core GTest::gtest GTest::gtest_main)
# A migration's status names its repeated results by pointer: the tests
# expand it (migration/migration_answer.h) to compare it with the file.
target_link_libraries(test_e2e PRIVATE kelbrin_migration)
target_include_directories(test_e2e PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
kelbrin_test_paths(test_e2e)
add_dependencies(test_e2e kelbrin)
kelbrin_discover_tests(test_e2e ENVIRONMENT "KELBRIN_BIN=$<TARGET_FILE:kelbrin>")

# An independent bridge client written in Python, with its own framing.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  add_test(NAME bridge_python_client
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/bridge_client.py
      $<TARGET_FILE:kelbrin> ${CMAKE_SOURCE_DIR}/examples/player-fixture.json
      ${CMAKE_BINARY_DIR}/tests/bridge-client-tmp)
  set_tests_properties(bridge_python_client PROPERTIES TIMEOUT 300)
endif()

# The live tests start the test client: natively, and as Wow.exe under Wine
# when the cross build exists (else they skip, saying why).
target_link_libraries(test_e2e PRIVATE kelbrin_platform)
add_dependencies(test_e2e kelbrin_test_client)
if(TARGET kelbrin_win32_build)
  add_dependencies(test_e2e kelbrin_win32_build)
endif()
