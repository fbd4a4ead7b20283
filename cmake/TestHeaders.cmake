# The test programs' own sources all parse gtest and much the same standard headers, which cost
# about as much to compile as many a test itself: a build tree compiles them once, into a
# precompiled header every test program reuses (glyphora_test_headers_to(DIR...), called once all
# the test programs are defined). Only the programs that link gtest take it, and in them only the
# sources of a tests folder: the product's own sources a test program compiles in see exactly
# their own includes, as in the product, and sources generated in the build tree (the fonts' list)
# include none of them.
option(GLYPHORA_PRECOMPILE_TEST_HEADERS "Compile the headers the test programs share once per build tree" ON)
set(GLYPHORA_TEST_HEADERS <gtest/gtest.h> <algorithm> <atomic> <chrono> <cstdint> <cstdlib> <cstring>
    <filesystem> <fstream> <functional> <memory> <optional> <sstream> <string> <thread> <vector>)

# Sources that compile without it: with std::string from the precompiled header, g++ 12 at -O3
# warns (-Warray-bounds, wrongly) about a string built by appending to a long one in MessagesTest.
set(GLYPHORA_TEST_HEADERS_SKIPPED tests/platform/svg/MessagesTest.cpp)

# The header is built by an executable of its own, so that it has the executables' code model
# (-fPIE; a library's -fPIC would not match), gtest's definitions and our warnings (-Wpedantic
# changes what the compiler predefines, so only programs with our warnings can take it).
function(glyphora_test_headers_target)
  if(TARGET glyphora_test_headers)
    return()
  endif()
  set(main ${CMAKE_CURRENT_BINARY_DIR}/TestHeadersMain.cpp)
  file(CONFIGURE OUTPUT ${main} CONTENT "int main() { return 0; }\n")
  add_executable(glyphora_test_headers ${main})
  target_link_libraries(glyphora_test_headers PRIVATE GTest::gtest)
  target_precompile_headers(glyphora_test_headers PRIVATE ${GLYPHORA_TEST_HEADERS})
  glyphora_set_warnings(glyphora_test_headers)
endfunction()

function(glyphora_test_headers_to)
  if(NOT GLYPHORA_PRECOMPILE_TEST_HEADERS)
    return()
  endif()
  glyphora_test_headers_target()
  foreach(dir ${ARGN})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(libraries ${target} LINK_LIBRARIES)
      get_target_property(options ${target} COMPILE_OPTIONS)
      if(NOT type STREQUAL "EXECUTABLE" OR target STREQUAL "glyphora_test_headers" OR
         NOT (GTest::gtest IN_LIST libraries OR GTest::gtest_main IN_LIST libraries) OR
         NOT options MATCHES "-Wpedantic")
        continue()
      endif()
      target_precompile_headers(${target} REUSE_FROM glyphora_test_headers)
      get_target_property(source_dir ${target} SOURCE_DIR)
      get_target_property(sources ${target} SOURCES)
      foreach(source ${sources})
        get_filename_component(source ${source} ABSOLUTE BASE_DIR ${source_dir})
        file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${source})
        cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${source} NORMALIZE generated)
        if(NOT path MATCHES "^([^.][^/]*/)*tests/" OR path IN_LIST GLYPHORA_TEST_HEADERS_SKIPPED OR generated)
          set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
        endif()
      endforeach()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    if(subdirs)
      glyphora_test_headers_to(${subdirs})
    endif()
  endforeach()
endfunction()
