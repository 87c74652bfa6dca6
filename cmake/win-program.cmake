# Loaded after project() by the Windows build of the program (make windows,
# scripts/build-windows): the libraries are static builds from
# scripts/build-win-deps in KELBRIN_WIN_DEPS, linked with a static runtime.
if(NOT KELBRIN_WIN_DEPS OR NOT EXISTS ${KELBRIN_WIN_DEPS}/.complete)
  message(FATAL_ERROR "KELBRIN_WIN_DEPS must name a folder made by scripts/build-win-deps")
endif()
add_link_options(-static)
# The Linux release build's optimisation (-O2; -O3 draws false -Wrestrict
# warnings from GCC 12's string code), without debug information.
# The test build (make test) compiles at -Og, for a tree built on every
# fresh machine: a sixth less compile time than -O1, and its tests' time
# under Wine is Wine's own either way. The Linux tests, too, run a sanitizer
# build at -Og rather than the release one.
set(KELBRIN_WIN_OPTIMIZE "-O2" CACHE STRING "Optimisation of the Windows build")
set(CMAKE_C_FLAGS_RELEASE "${KELBRIN_WIN_OPTIMIZE} -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "${KELBRIN_WIN_OPTIMIZE} -DNDEBUG")
# Static libraries: their headers must not ask for DLL imports.
add_compile_definitions(U_STATIC_IMPLEMENTATION PCRE2_STATIC ZYDIS_STATIC_BUILD ZYCORE_STATIC_BUILD)
set(OPENSSL_USE_STATIC_LIBS ON)
set(ZLIB_USE_STATIC_LIBS ON)
set(ENV{PKG_CONFIG_LIBDIR} ${KELBRIN_WIN_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(zydis_DIR ${KELBRIN_WIN_DEPS}/lib/cmake/zydis)
