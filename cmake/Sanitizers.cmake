# GLYPHORA_SANITIZE=address,undefined or thread; applied to every target of the build.
set(GLYPHORA_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined | thread)")
if(GLYPHORA_SANITIZE)
  set(_flags -fsanitize=${GLYPHORA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  if(GLYPHORA_SANITIZE MATCHES "undefined" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ does not flag float-to-int overflow under plain -fsanitize=undefined.
    list(APPEND _flags -fsanitize=float-cast-overflow)
  endif()
  add_compile_options(${_flags})
  add_link_options(${_flags})
endif()
