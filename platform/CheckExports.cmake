# Compares the dynamic symbol table of LIBRARY with the list in EXPORTS: every name listed is
# exported, and nothing else is. cmake -DNM=... -DLIBRARY=... -DEXPORTS=... -P CheckExports.cmake
execute_process(COMMAND ${NM} -D --defined-only -C ${LIBRARY}
                OUTPUT_VARIABLE table RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} cannot read ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${table}")
set(exported)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] (.+)$")
    list(APPEND exported "${CMAKE_MATCH_1}")
  endif()
endforeach()
file(STRINGS ${EXPORTS} listed REGEX "^[^#]")

set(unlisted ${exported})
list(REMOVE_ITEM unlisted ${listed})
set(missing ${listed})
list(REMOVE_ITEM missing ${exported})
if(unlisted OR missing)
  list(JOIN unlisted "\n  " unlisted)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "${LIBRARY} does not export exactly the names of ${EXPORTS}.\n"
                      "Exported but not in the list:\n  ${unlisted}\nListed but not exported:\n  ${missing}\n")
endif()
list(LENGTH exported count)
message(STATUS "${LIBRARY}: the ${count} listed names, and nothing else")
