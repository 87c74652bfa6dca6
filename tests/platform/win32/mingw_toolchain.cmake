# The toolchain of the Windows program (cmake/win-toolchain.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/win-toolchain.cmake)
