# Files compiled alone, outside the combined units: each defines a
# file-local name (in an anonymous namespace, or brought in with a using
# directive) that a neighbour in its unit defines too. A new clash shows as a
# redefinition or an ambiguous call in a Unity/unity_N_cxx.cxx unit: rename
# the helper, share it, or add the file here.
set(kelbrin_unity_alone
  src/analysis/analysis_input_loader.cpp
  src/analysis/locator/search_steps.cpp
  src/analysis/matches/method_port.cpp
  src/bridge/script_recording.cpp
  src/bridge/script_request_loop.cpp
  src/recipes/execution_admission.cpp
  src/recipes/location_history_document.cpp
  src/recipes/location_history_import.cpp
  src/recipes/location_history_recording.cpp
  src/recipes/location_history_result.cpp
  src/recipes/location_history_set.cpp
  src/recovery/recovery_groups.cpp
  src/recovery/recovery_methods.cpp
  src/recovery/recovery_reader_inputs.cpp
  src/recovery/recovery_validation.cpp
  src/regressions/case_evidence.cpp
  src/regressions/regression_documents.cpp
  src/regressions/regression_helpers.cpp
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
  src/store/encoded_assets.cpp
  src/store/home_migration.cpp
  src/store/recipe_manifest.cpp
  src/store/recipe_publication.cpp
  src/store/recipe_save.cpp
  src/store/save_inputs.cpp
  tests/analysis/locator_loader_test.cpp
  tests/analysis/locator_method_records_test.cpp
  tests/analysis/locator_steps_test.cpp
  tests/analysis/method_parameters_test.cpp
  tests/analysis/method_port_test.cpp
  tests/analysis/x86_objdump_agreement_test.cpp
  tests/json/record_element_readers_test.cpp
  tests/json/record_engine_test.cpp
  tests/json/record_store_writer_test.cpp
  tests/json/record_union_test.cpp
  tests/platform/marked_temporary_linux_test.cpp
  tests/recipes/location_history_document_test.cpp
  tests/recipes/location_history_recording_test.cpp
  tests/recipes/location_history_set_test.cpp
  tests/recipes/module_references_test.cpp
  tests/recipes/reader_readiness_test.cpp
  tests/recovery/recovery_evidence_test.cpp
  tests/recovery/recovery_reader_inputs_test.cpp
  tests/recovery/recovery_validation_test.cpp
  tests/regressions/regression_store_test.cpp
  tests/regressions/typed_values_test.cpp
  tests/runtime/event_log_test.cpp
  tests/runtime/profile_module_discovery_test.cpp
  tests/runtime/profile_subset_test.cpp
  tests/runtime/replay_source_test.cpp
  tests/runtime/runtime_readers_test.cpp
  tests/runtime/scalar_decoding_test.cpp
  tests/runtime/snapshot_test.cpp
  tests/store/locator_step_readers_test.cpp
  tests/store/locator_values_test.cpp
  tests/store/operations_test.cpp
  tests/store/recipe_documents_test.cpp
  tests/store/recipe_save_test.cpp
  tests/store/records_test.cpp
  tests/store/store_readers_test.cpp
  tests/store/store_values_test.cpp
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
