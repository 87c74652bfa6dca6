# Whole command lines with allocations failing one at a time: a program of
# its own, since it replaces the global allocation functions.
add_executable(test_cli_memory ${CMAKE_CURRENT_LIST_DIR}/memory/memory_exhaustion_test.cpp)
target_link_libraries(test_cli_memory PRIVATE kelbrin_cli GTest::gtest GTest::gtest_main)
target_include_directories(test_cli_memory PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
kelbrin_test_paths(test_cli_memory)
# The test replaces the global operator new and delete with malloc and free
# of its own; seen inlined, that pairing is what this warning looks for.
target_compile_options(test_cli_memory PRIVATE -Wno-mismatched-new-delete)
kelbrin_test_suites(test_cli_memory)
