# What `cmake --install` lays out (and what the Debian package holds), after GNUInstallDirs:
#   <libdir>/glyphora/     the module and every file it finds beside itself, and glyphora-host
#   <bindir>/glyphora-host a relative link to the host there (it loads the module beside its own file)
#   <bindir>/glyphora-thumbnailer  the same for the desktop's thumbnailer, which
#                          <datadir>/thumbnailers/glyphora.thumbnailer names to file managers
#   <includedir>/glyphora/ the records, exports and platform calls a host builds against;
#                          <libdir>/pkgconfig/glyphora.pc
# Tests, benchmarks and fuzzers install nothing.
include(GNUInstallDirs)

set(GLYPHORA_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/glyphora)

# The one list of what ships in the module's folder: targets, or files the build makes. A new
# library or program the module loads from its own folder goes here.
set(GLYPHORA_SHIPPED glyphora platform svg_engine svg_worker help_engine glyphora-host glyphora-thumbnailer
                     ${GLYPHORA_HELP_FILE} ${PROJECT_SOURCE_DIR}/packaging/thumbnailer-fonts.conf)
# Not built without GTK's development files; dialogs then act as on a machine without a display.
if(TARGET gtk_backend)
  list(APPEND GLYPHORA_SHIPPED gtk_backend)
endif()

foreach(item IN LISTS GLYPHORA_SHIPPED)
  if(TARGET ${item})
    install(TARGETS ${item} LIBRARY DESTINATION ${GLYPHORA_INSTALL_MODULEDIR}
                            RUNTIME DESTINATION ${GLYPHORA_INSTALL_MODULEDIR})
  elseif(IS_ABSOLUTE ${item})
    install(FILES ${item} DESTINATION ${GLYPHORA_INSTALL_MODULEDIR})
  else()
    message(FATAL_ERROR "Install.cmake: ${item} is neither a target nor a built file")
  endif()
endforeach()

# The programs on PATH: relative links, so the installed tree can be moved as a whole.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install)
foreach(program glyphora-host glyphora-thumbnailer)
  file(RELATIVE_PATH _target /${CMAKE_INSTALL_BINDIR} /${GLYPHORA_INSTALL_MODULEDIR}/${program})
  file(CREATE_LINK ${_target} ${CMAKE_BINARY_DIR}/install/${program} SYMBOLIC)
  install(FILES ${CMAKE_BINARY_DIR}/install/${program} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

# The thumbnailer entry names the program by its installed path (file managers run it with
# no PATH of ours), so like the pkg-config file it is written when installing.
install(CODE "
  set(GLYPHORA_THUMBNAILER \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/glyphora-thumbnailer\")
  if(IS_ABSOLUTE \"${CMAKE_INSTALL_BINDIR}\")
    set(GLYPHORA_THUMBNAILER \"${CMAKE_INSTALL_BINDIR}/glyphora-thumbnailer\")
  endif()
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/glyphora.thumbnailer.in\" \"${CMAKE_BINARY_DIR}/install/glyphora.thumbnailer\" @ONLY)")
install(FILES ${CMAKE_BINARY_DIR}/install/glyphora.thumbnailer DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/thumbnailers)

# The host-facing headers, in the layout they include themselves by: the module's records and
# exports, and the platform library's calls of C linkage that hosts make (the debugger-output
# listener, freeing a decoded page).
install(FILES ${PROJECT_SOURCE_DIR}/Plug-Ins/Glyphora/entry/include/entry/IDP_Records.h
              ${PROJECT_SOURCE_DIR}/Plug-Ins/Glyphora/entry/include/entry/IDP_Exports.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/glyphora/entry)
install(FILES ${PROJECT_SOURCE_DIR}/platform/include/platform/WinTypes.h
              ${PROJECT_SOURCE_DIR}/platform/include/platform/DebugOutput.h
              ${PROJECT_SOURCE_DIR}/platform/include/platform/GlobalMemory.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/glyphora/platform)

# The pkg-config file names the prefix the install is made to (`cmake --install --prefix`, or
# the package's /usr), so it is written when installing, not when configuring.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
    set(GLYPHORA_PC_${dir} ${CMAKE_INSTALL_${dir}})
  else()
    set(GLYPHORA_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(GLYPHORA_PC_PREFIX "@GLYPHORA_PC_PREFIX@") # filled in when installing
configure_file(${PROJECT_SOURCE_DIR}/packaging/glyphora.pc.in ${CMAKE_BINARY_DIR}/install/glyphora.pc.in @ONLY)
install(CODE "
  set(GLYPHORA_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_BINARY_DIR}/install/glyphora.pc.in\" \"${CMAKE_BINARY_DIR}/install/glyphora.pc\" @ONLY)")
install(FILES ${CMAKE_BINARY_DIR}/install/glyphora.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The manual page and the change log, compressed without a time stamp (the same bytes from every
# build); the documentation folder is named for the package, as Debian wants it.
find_program(GLYPHORA_GZIP gzip REQUIRED)
set(GLYPHORA_MAINTAINER "Glyphora maintainers <glyphora@quelbrin.example>")
string(TIMESTAMP GLYPHORA_CHANGELOG_DATE "%a, %d %b %Y 00:00:00 +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/install/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/glyphora-host.1 ${CMAKE_BINARY_DIR}/install/glyphora-host.1 COPYONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/glyphora-thumbnailer.1 ${CMAKE_BINARY_DIR}/install/glyphora-thumbnailer.1 COPYONLY)
set(_compressed)
foreach(file changelog glyphora-host.1 glyphora-thumbnailer.1)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/install/${file}.gz
    COMMAND ${GLYPHORA_GZIP} -9nkf ${CMAKE_BINARY_DIR}/install/${file}
    DEPENDS ${CMAKE_BINARY_DIR}/install/${file}
    VERBATIM)
  list(APPEND _compressed ${CMAKE_BINARY_DIR}/install/${file}.gz)
endforeach()
add_custom_target(glyphora_install_docs ALL DEPENDS ${_compressed})
install(FILES ${CMAKE_BINARY_DIR}/install/glyphora-host.1.gz ${CMAKE_BINARY_DIR}/install/glyphora-thumbnailer.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/install/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/glyphora)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME glyphora)
