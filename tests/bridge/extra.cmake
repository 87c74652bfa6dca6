# The project's Node host and loader modules (bin/*.mjs), tested with
# Node's own test runner.
find_program(KELBRIN_NODE_PROGRAM node)
if(KELBRIN_NODE_PROGRAM)
  add_test(NAME bridge_node_modules
    COMMAND ${KELBRIN_NODE_PROGRAM} --test ${CMAKE_CURRENT_LIST_DIR}/node/)
  set_tests_properties(bridge_node_modules PROPERTIES TIMEOUT 300)
else()
  add_test(NAME bridge_node_modules COMMAND ${CMAKE_COMMAND} -E echo "skipped: node is not installed")
  set_tests_properties(bridge_node_modules PROPERTIES SKIP_REGULAR_EXPRESSION "skipped:")
endif()
