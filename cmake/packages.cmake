# Packages of what `cmake --install` installs, made with cpack in a build
# folder:
#   build/linux:  cpack -G DEB   vornelix_1.2.1_<arch>.deb
#   build/win32:  cpack -G ZIP   vornelix-1.2.1-win32.zip
#   build/win64:  cpack -G ZIP   vornelix-1.2.1-win64.zip
set(CPACK_PACKAGE_NAME vornelix)
set(CPACK_PACKAGE_VENDOR "the vornelix authors")
set(CPACK_PACKAGE_CONTACT "the vornelix authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "list of tracking cookies kept in memory or in a shared data file")
set(CPACK_PACKAGE_DESCRIPTION
    "vornelix keeps a list of tracking cookies (pairs of a group name and a \
cookie name, compared without regard to ASCII case) for a host application, \
in process memory or in a memory-mapped data file that every process naming \
the same directory shares. The package holds the shared library, its header, \
the pkg-config and CMake files and the command-line tool vornelix.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_SYSTEM_NAME win32)
  else()
    set(CPACK_SYSTEM_NAME win64)
  endif()
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The dependencies are those that dpkg-shlibdeps finds for the library
  # and the tool; the shlibs file lets other packages depend on this one.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
endif()

include(CPack)
