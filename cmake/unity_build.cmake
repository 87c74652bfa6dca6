# Files compiled alone, outside the combined units: each defines a
# file-local name (in an anonymous namespace, or brought in with a using
# directive) that a neighbour in its unit defines too. A new clash shows as a
# redefinition or an ambiguous call in a Unity/unity_N_cxx.cxx unit: rename
# the helper, share it, or add the file here.
set(kelbrin_unity_alone
  src/analysis/analysis_input_loader.cpp
  src/analysis/locator/search_steps.cpp
  src/analysis/matches/method_port.cpp
  src/runtime/evaluation/bounded/bounded_interpreter.cpp
  src/runtime/evaluation/field_evaluation.cpp
  src/runtime/evaluation/field_guards.cpp
  src/runtime/evaluation/field_root_resolution.cpp
  src/runtime/evaluation/profile_field_run.cpp
  src/runtime/evaluation/run_parameters.cpp
  src/runtime/evaluation/table_lookup_evaluation.cpp
  src/runtime/explanation/explanation_recorder.cpp
  src/runtime/explanation/explanation_validation.cpp
  src/runtime/explanation/field_selection.cpp
  src/runtime/memory/live_process_source.cpp
  src/runtime/memory/memory_fixture.cpp
  src/runtime/memory/session_operations.cpp
  src/runtime/memory/table_lookup.cpp
  src/runtime/profile/bounded/bounded_program.cpp
  src/runtime/profile/inline_layout_decoding.cpp
  src/runtime/profile/layouts.cpp
  src/runtime/scan/region_search.cpp
  src/runtime/structured/evidence_checks.cpp
  src/runtime/structured/snapshot_diff.cpp
  src/runtime/structured/snapshot_validation.cpp
  tests/analysis/locator_loader_test.cpp
  tests/analysis/locator_method_records_test.cpp
  tests/analysis/locator_steps_test.cpp
  tests/analysis/method_parameters_test.cpp
  tests/analysis/method_port_test.cpp
  tests/analysis/x86_objdump_agreement_test.cpp
  tests/runtime/event_log_test.cpp
  tests/runtime/profile_module_discovery_test.cpp
  tests/runtime/profile_subset_test.cpp
  tests/runtime/replay_source_test.cpp
  tests/runtime/runtime_readers_test.cpp
  tests/runtime/scalar_decoding_test.cpp
  tests/runtime/snapshot_test.cpp
)
list(TRANSFORM kelbrin_unity_alone PREPEND ${CMAKE_SOURCE_DIR}/)

# Source properties belong to a directory: set them in every directory that
# makes targets.
function(kelbrin_unity_directories dir out)
  set(dirs ${dir})
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    kelbrin_unity_directories(${sub} found)
    list(APPEND dirs ${found})
  endforeach()
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()
kelbrin_unity_directories(${CMAKE_SOURCE_DIR} kelbrin_unity_dirs)
set_source_files_properties(${kelbrin_unity_alone} DIRECTORY ${kelbrin_unity_dirs}
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
