# Our own targets get the full set of warnings; third-party headers come in as system headers.
# GLYPHORA_WERROR makes them errors: the test command and CI turn it on, while a user's or a
# packager's build (another compiler, other flags) is not stopped by a warning it cannot act on.
option(GLYPHORA_WERROR "Treat warnings in the project's own code as errors" OFF)

function(glyphora_set_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
      -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual>
    $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra>)
  # Clang also checks the locking annotations (platform/ThreadSafety.h); g++ has no such analysis.
  target_compile_options(${target} PRIVATE $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:Clang>>:-Wthread-safety>)
  if(GLYPHORA_WERROR)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:C,CXX>:-Werror>)
  endif()
endfunction()
