# vornelix.lib: an import library in the MSVC format, for hosts built with
# MSVC or clang-cl, made from the same .def as the DLL's exports. The mingw
# import library libvornelix.dll.a stays for hosts built with mingw-w64.
# Included from src/CMakeLists.txt for the Windows builds.
find_program(VORNELIX_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14
             DOC "llvm-dlltool, which writes MSVC import libraries")
if(NOT VORNELIX_DLLTOOL)
  message(WARNING "llvm-dlltool not found (Debian package llvm): "
                  "vornelix.lib for MSVC hosts is not built")
  return()
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # 32-bit C names carry a leading underscore, which llvm-dlltool adds to
  # the names of the .def for this machine.
  set(vornelix_dlltool_machine i386)
else()
  set(vornelix_dlltool_machine i386:x86-64)
endif()

set(VORNELIX_MSVC_IMPORT_LIBRARY ${PROJECT_BINARY_DIR}/vornelix.lib)
set(VORNELIX_DEF_FILE ${CMAKE_CURRENT_SOURCE_DIR}/api/vornelix.def)
add_custom_command(
  OUTPUT ${VORNELIX_MSVC_IMPORT_LIBRARY}
  COMMAND ${VORNELIX_DLLTOOL} -m ${vornelix_dlltool_machine}
          -d ${VORNELIX_DEF_FILE} -l ${VORNELIX_MSVC_IMPORT_LIBRARY}
  DEPENDS ${VORNELIX_DEF_FILE}
  COMMENT "Writing the MSVC import library vornelix.lib"
  VERBATIM)
add_custom_target(vornelix_msvc_import_library ALL
  DEPENDS ${VORNELIX_MSVC_IMPORT_LIBRARY})
