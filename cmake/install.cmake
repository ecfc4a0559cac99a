# What `cmake --install` puts where (GNU directory names under the prefix):
#   include/              vornelix.h, vornelix_version.h, vornelix_inspect.h
#   lib/                  libvornelix.so.1.2.1 and libvornelix-inspect.so.1.2.1
#                         with their links (Linux); libvornelix.dll.a,
#                         vornelix.lib, vornelix.def and the same three of
#                         vornelix-inspect (Windows)
#   bin/                  the tool vornelix; vornelix.dll and
#                         vornelix-inspect.dll (Windows)
#   lib/pkgconfig/        vornelix.pc, vornelix-inspect.pc
#   lib/cmake/vornelix/   the CMake package, target vornelix::vornelix
#   lib/cmake/vornelix-inspect/  its own package (Debian ships it apart),
#                         target vornelix::vornelix-inspect
#   share/man/man1/       vornelix.1; share/bash-completion/completions/
# Installed binaries are stripped (unless VORNELIX_STRIP_ON_INSTALL is off,
# as debian/rules sets it, whose debhelper strips them itself). Their debug
# information stays in the build folder beside each binary (NAME.debug),
# and the installed binary names it by a debug link, for a debugger pointed
# at that file.
include(CMakePackageConfigHelpers)

set(vornelix_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# vornelix_install_stripped(TARGET DESTINATION): strips the copy of TARGET
# installed into DESTINATION (relative to the prefix) and links it to the
# debug file that vornelix_keep_debug_file keeps beside the built one.
function(vornelix_install_stripped target destination)
  if(NOT VORNELIX_STRIP_ON_INSTALL)
    return()
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(WARNING "no objcopy: ${target} is installed unstripped")
    return()
  endif()
  # On Windows objcopy writes a time stamp into the PE header, from
  # SOURCE_DATE_EPOCH when that is set: 0, as the linker leaves it. The
  # section .buildid holds the CodeView record that names the PDB.
  set(pe_options)
  if(WIN32)
    set(pe_options "--keep-section=.buildid")
  endif()
  install(CODE "
    set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\")
    execute_process(
      COMMAND \"${CMAKE_COMMAND}\" -E env SOURCE_DATE_EPOCH=0
              \"${CMAKE_OBJCOPY}\" --strip-unneeded ${pe_options}
              --remove-section=.gnu_debuglink
              \"--add-gnu-debuglink=$<TARGET_FILE:${target}>.debug\"
              \"\${installed}\"
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"stripping \${installed} failed: \${status}\")
    endif()")
  # A Windows build's zip may be unpacked anywhere, far from the build: its
  # debug files go beside the binaries, where the debug link and the PDB
  # record lead a debugger, in a component of their own (the companion zip).
  if(WIN32)
    install(FILES $<TARGET_FILE:${target}>.debug
            DESTINATION ${destination} COMPONENT Debug)
    if(VORNELIX_LINKER_WRITES_PDB)
      install(FILES $<TARGET_FILE:${target}>.pdb
              DESTINATION ${destination} COMPONENT Debug)
    endif()
  endif()
endfunction()

# vornelix_install_library(TARGET PACKAGE HEADER): a shared library, its
# header, its CMake package PACKAGE (target vornelix::TARGET) and its
# pkg-config file PACKAGE.pc, from cmake/PACKAGEConfig.cmake.in and
# cmake/PACKAGE.pc.in.
function(vornelix_install_library target package header)
  set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${package})
  install(TARGETS ${target} EXPORT ${package}Targets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  if(WIN32)
    vornelix_install_stripped(${target} ${CMAKE_INSTALL_BINDIR})
  else()
    vornelix_install_stripped(${target} ${CMAKE_INSTALL_LIBDIR})
  endif()
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

  install(EXPORT ${package}Targets
    NAMESPACE vornelix::
    DESTINATION ${cmake_dir})
  configure_package_config_file(
    ${PROJECT_SOURCE_DIR}/cmake/${package}Config.cmake.in
    ${PROJECT_BINARY_DIR}/${package}Config.cmake
    INSTALL_DESTINATION ${cmake_dir})
  # The exports stay the same within one major version.
  write_basic_package_version_file(
    ${PROJECT_BINARY_DIR}/${package}ConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/${package}Config.cmake
                ${PROJECT_BINARY_DIR}/${package}ConfigVersion.cmake
          DESTINATION ${cmake_dir})

  # The pkg-config file names the prefix it is installed under. On Linux
  # that is known only when installing (cmake --install --prefix, or the
  # /usr of a Debian package), so the file is written then. A Windows build
  # goes into a zip that may be unpacked anywhere: its file finds the prefix
  # from its own place, as pkg-config does there in any case.
  if(WIN32)
    file(RELATIVE_PATH pc_to_prefix /prefix/${vornelix_pkgconfig_dir} /prefix)
    string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
    set(VORNELIX_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/${package}.pc.in
                   ${PROJECT_BINARY_DIR}/${package}.pc @ONLY)
  else()
    set(VORNELIX_PC_PREFIX "@VORNELIX_PC_PREFIX@")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/${package}.pc.in
                   ${PROJECT_BINARY_DIR}/${package}.pc.in @ONLY)
    install(CODE "
      set(VORNELIX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
      configure_file(\"${PROJECT_BINARY_DIR}/${package}.pc.in\"
                     \"${PROJECT_BINARY_DIR}/${package}.pc\" @ONLY)")
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/${package}.pc
          DESTINATION ${vornelix_pkgconfig_dir})
endfunction()

vornelix_install_library(vornelix vornelix ${PROJECT_SOURCE_DIR}/include/vornelix.h)
install(FILES ${PROJECT_SOURCE_DIR}/include/vornelix_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
vornelix_install_library(vornelix-inspect vornelix-inspect
                         ${PROJECT_SOURCE_DIR}/include/vornelix_inspect.h)

if(TARGET vornelix_msvc_import_library)
  # For hosts built with MSVC: the import libraries and the .def files they
  # came from.
  install(FILES ${PROJECT_BINARY_DIR}/vornelix.lib
                ${PROJECT_SOURCE_DIR}/src/api/vornelix.def
                ${PROJECT_BINARY_DIR}/vornelix-inspect.lib
                ${PROJECT_SOURCE_DIR}/src/inspect_api/vornelix-inspect.def
          DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# The tool, its manual page and its bash completion.
if(TARGET vornelix_tool)
  install(TARGETS vornelix_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  vornelix_install_stripped(vornelix_tool ${CMAKE_INSTALL_BINDIR})
  if(NOT WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/vornelix.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/vornelix.bash-completion
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            RENAME vornelix)
  endif()
endif()

# The licence and the history: under share/doc/vornelix, and on Windows
# also at the top, where a zip's reader looks first.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
              ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
endif()
