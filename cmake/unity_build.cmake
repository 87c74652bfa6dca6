# Files compiled alone, outside the combined units; none today. A file-local
# name (in an anonymous namespace, or brought in with a using directive) that
# a neighbour in its unit defines too shows as a redefinition or an ambiguous
# call in a Unity/unity_N_cxx.cxx unit: rename the helper so its name says what
# it does in its file, or share it; list the file here only when neither can
# be done. Two file-local overloads of one name in a unit compile, and a call
# may bind to the neighbour's: keep file-local names distinct in each target.
set(kelbrin_unity_alone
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
if(kelbrin_unity_alone)
  set_source_files_properties(${kelbrin_unity_alone} DIRECTORY ${kelbrin_unity_dirs}
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endif()
