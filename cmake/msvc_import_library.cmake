# vornelix.lib and vornelix-inspect.lib: import libraries in the MSVC
# format, for hosts built with MSVC or clang-cl, made from the same .def as
# each DLL's exports. The mingw import libraries (libvornelix.dll.a,
# libvornelix-inspect.dll.a) stay for hosts built with mingw-w64.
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

# One import library for each DLL, from the .def of its exports.
set(vornelix_msvc_import_libraries)
foreach(library vornelix:api/vornelix.def
                vornelix-inspect:inspect_api/vornelix-inspect.def)
  string(REPLACE ":" ";" library "${library}")
  list(GET library 0 name)
  list(GET library 1 def)
  set(import_library ${PROJECT_BINARY_DIR}/${name}.lib)
  add_custom_command(
    OUTPUT ${import_library}
    COMMAND ${VORNELIX_DLLTOOL} -m ${vornelix_dlltool_machine}
            -d ${CMAKE_CURRENT_SOURCE_DIR}/${def} -l ${import_library}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${def}
    COMMENT "Writing the MSVC import library ${name}.lib"
    VERBATIM)
  list(APPEND vornelix_msvc_import_libraries ${import_library})
endforeach()
add_custom_target(vornelix_msvc_import_library ALL
  DEPENDS ${vornelix_msvc_import_libraries})
