# glyphora.dll: the eleven entry points and zlib's interface under their names (glyphora.def),
# its resources in its resource section, the C++ runtime linked in; it imports only the system's
# libraries. zlib is Debian's mingw-w64 build (libz-mingw-w64-dev), linked in whole by the names
# the .def file asks for.
add_library(glyphora SHARED Exports.cpp DllMain.cpp PlugInInfo.cpp ${CMAKE_CURRENT_SOURCE_DIR}/windows/glyphora.def)
target_include_directories(glyphora PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/windows)
set_target_properties(glyphora PROPERTIES PREFIX "" OUTPUT_NAME glyphora)
target_link_libraries(glyphora PRIVATE decoder options_store dib glyphora_base glyphora_resource_ids
  glyphora_resources platform ${GLYPHORA_ZLIB_STATIC})
glyphora_set_warnings(glyphora)
add_dependencies(glyphora glyphora_help)
