# Cross-compiling the Windows x64 DLL and its host with zig's clang and the mingw-w64 headers and
# import libraries zig ships. tools/windows-toolchain.sh installs the pinned ziglang package into
# a virtual environment in the build tree and writes the wrappers this file names.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

if(NOT GLYPHORA_WINDOWS_TOOLS)
  set(GLYPHORA_WINDOWS_TOOLS "$ENV{GLYPHORA_WINDOWS_TOOLS}")
endif()
if(NOT EXISTS "${GLYPHORA_WINDOWS_TOOLS}/zig-c++")
  message(FATAL_ERROR "GLYPHORA_WINDOWS_TOOLS must name the folder tools/windows-toolchain.sh wrote "
                      "(it holds zig-cc, zig-c++, zig-ar, zig-ranlib)")
endif()
# try_compile projects see the same tools.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GLYPHORA_WINDOWS_TOOLS)

set(CMAKE_C_COMPILER "${GLYPHORA_WINDOWS_TOOLS}/zig-cc")
set(CMAKE_CXX_COMPILER "${GLYPHORA_WINDOWS_TOOLS}/zig-c++")
set(CMAKE_AR "${GLYPHORA_WINDOWS_TOOLS}/zig-ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${GLYPHORA_WINDOWS_TOOLS}/zig-ranlib" CACHE FILEPATH "")
# Resources are compiled by binutils' windres (Debian's binutils-mingw-w64-x86-64).
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Headers and libraries come from the toolchain only, never from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
