# Files compiled alone, outside the combined units: each defines a
# file-local name (in an anonymous namespace, or brought in with a using
# directive) that a neighbour in its unit defines too. A new clash shows as a
# redefinition or an ambiguous call in a Unity/unity_N_cxx.cxx unit: rename
# the helper, share it, or add the file here.
set(kelbrin_unity_alone
  src/bridge/script_recording.cpp
  src/bridge/script_request_loop.cpp
  src/cli/commands/recipes_history.cpp
  src/cli/commands/recipes_run.cpp
  src/cli/commands/recipes_save.cpp
  src/cli/commands/store_build_import.cpp
  src/cli/commands/store_builds.cpp
  src/cli/commands/store_commands.cpp
  src/legacy/function_matches_conversion.cpp
  src/legacy/historical_recording_reader.cpp
  src/legacy/legacy_replay_frames.cpp
  src/legacy/legacy_replay_source.cpp
  src/legacy/legacy_replay_state.cpp
  src/legacy/method_conversion.cpp
  src/legacy/observation_conversion.cpp
  src/migration/external_result_import.cpp
  src/migration/linked_restart.cpp
  src/migration/migration_run_finish.cpp
  src/migration/source_capture.cpp
  src/migration/source_closure.cpp
  src/migration/source_evidence_journal.cpp
  src/migration/step_diagnostics.cpp
  src/migration/target_resolution_inputs.cpp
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
  src/store/encoded_assets.cpp
  src/store/home_migration.cpp
  src/store/recipe_manifest.cpp
  src/store/recipe_publication.cpp
  src/store/recipe_save.cpp
  src/store/save_inputs.cpp
  tests/cli/live_capture_test.cpp
  tests/cli/live_retention_test.cpp
  tests/cli/skill_files_test.cpp
  tests/e2e/analyze_inputs_e2e_test.cpp
  tests/e2e/analyze_matches_e2e_test.cpp
  tests/e2e/explain_e2e_test.cpp
  tests/e2e/live_e2e_test.cpp
  tests/e2e/output_targets_e2e_test.cpp
  tests/e2e/profiles_e2e_test.cpp
  tests/e2e/query_e2e_test.cpp
  tests/e2e/recipes_run_e2e_test.cpp
  tests/e2e/regressions_e2e_test.cpp
  tests/e2e/script_e2e_test.cpp
  tests/e2e/skill_workflows_e2e_test.cpp
  tests/e2e/store_commands_e2e_test.cpp
  tests/e2e/store_destinations_e2e_test.cpp
  tests/e2e/structured_diff_e2e_test.cpp
  tests/e2e/structured_memory_e2e_test.cpp
  tests/e2e/workflow_e2e_test.cpp
  tests/json/record_element_readers_test.cpp
  tests/json/record_engine_test.cpp
  tests/json/record_store_writer_test.cpp
  tests/json/record_union_test.cpp
  tests/legacy/legacy_replay_test.cpp
  tests/legacy/recipe_family_conversion_test.cpp
  tests/legacy/recording_migration_test.cpp
  tests/migration/external_result_check_test.cpp
  tests/migration/migration_inputs_test.cpp
  tests/migration/restart_and_verification_test.cpp
  tests/migration/source_closure_test.cpp
  tests/migration/source_evidence_journal_test.cpp
  tests/migration/target_resolution_inputs_test.cpp
  tests/migration/timings_and_diagnostics_test.cpp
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
