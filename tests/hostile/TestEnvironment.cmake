# Read by ctest after the discovered tests are added. gtest_discover_tests hands its properties
# on as one command-line list, which cannot carry an environment of more than one variable, so
# the environment is set here. The engine's time limit is cut to a second, so the cases that
# stall it cost a second or two, not tens of seconds; the documents that must give a page draw in
# well under that, also under the sanitizers on two cores.
foreach(discovered hostile_tests_TESTS stress_tests_TESTS)
  if(${discovered})
    set_tests_properties(${${discovered}} PROPERTIES
                         ENVIRONMENT "GLYPHORA_NO_DISPLAY=1;GLYPHORA_ENGINE_TIMEOUT_MS=1000")
  endif()
endforeach()
