# cmake -D WATCHED=<pattern,...> -D MODE=prepare|check -P test_home_check.cmake
# The homes a test must not write into (kelbrin_test_home.cmake), as
# absolute glob patterns of folders: `prepare` removes them; `check` fails
# naming the files a test left in them, keeps a copy beside each folder
# (<folder>.left) and removes them so that the next run starts from nothing.
string(REPLACE "," ";" patterns "${WATCHED}")
set(left)
foreach(pattern IN LISTS patterns)
  file(GLOB folders LIST_DIRECTORIES true "${pattern}")
  foreach(folder IN LISTS folders)
    if(MODE STREQUAL "check")
      file(GLOB_RECURSE files LIST_DIRECTORIES false "${folder}/*")
      list(LENGTH files count)
      list(SUBLIST files 0 10 shown)
      list(JOIN shown "\n  " shown)
      list(APPEND left "${folder} (${count} files):\n  ${shown}")
      # What was left is kept beside the folder for a look at it (an asset
      # is the file a command read: its texts tell which test's it was).
      file(REMOVE_RECURSE "${folder}.left")
      file(COPY "${folder}/" DESTINATION "${folder}.left")
      list(APPEND left "  kept in ${folder}.left")
    endif()
    file(REMOVE_RECURSE "${folder}")
  endforeach()
endforeach()
if(left)
  list(JOIN left "\n" left)
  message(FATAL_ERROR "a test wrote into a home it did not make (the tests' user folder, or a user profile "
                      "of their Wine prefixes): outside the build tree that is the user's own home. Give the "
                      "test a home of its own.\n${left}")
endif()
