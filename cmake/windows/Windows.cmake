# The Windows x64 build: glyphora.dll (the same plug-in sources over the real platform: nothing of
# platform/'s stand-ins is compiled in), glyphora.chm beside it, glyphora-host.exe, and the tests
# that run under Wine (tests/windows/). Everything lands at the top of the build tree.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
find_package(Threads REQUIRED)

# The platform: the SDK headers (platform/windows/include/platform/ shadows the stand-ins; what is
# the same on both, such as ComPtr.h, comes from platform/include/) and the system's libraries.
add_subdirectory(platform/windows)

foreach(dir core dib Plug-Ins/Glyphora host/windows)
  add_subdirectory(${dir})
endforeach()
# The locking annotations are checked by the Linux clang build; this newer clang also flags a
# scoped guard handed out of a lambda (CDIB's readiness loop), which its analysis cannot follow.
target_compile_options(dib PRIVATE -Wno-thread-safety-analysis)

option(GLYPHORA_BUILD_TESTS "Build the tests that run under Wine" ON)
if(GLYPHORA_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()
