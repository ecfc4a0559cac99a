# The Windows zips of what `cmake --install` installs, made with cpack in a
# Windows build folder (the Debian packages come from debian/, built by
# dpkg-buildpackage: scripts/build-debs.sh):
#   build/win32:  cpack -G ZIP   vornelix-1.2.1-win32.zip
#                                vornelix-1.2.1-win32-debug.zip
#   build/win64:  cpack -G ZIP   the same for win64
# The -debug zip holds the debug files (NAME.debug for gdb and lldb,
# NAME.pdb for Visual Studio) under the same top folder, so that it unpacks
# over the other and each file lands beside its binary.
#
# The zips are reproducible: cpack writes them, and cmake/zip_finish.cmake
# writes each again with every entry in the order of its name, with one
# fixed time (SOURCE_DATE_EPOCH, else the last commit's) and fixed modes;
# cpack then writes its SHA-256 sum beside it (NAME.zip.sha256).
if(NOT WIN32)
  return()
endif()

set(CPACK_PACKAGE_NAME vornelix)
set(CPACK_PACKAGE_VENDOR "the vornelix authors")
set(CPACK_PACKAGE_CONTACT "the vornelix authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "list of tracking cookies kept in memory or in a shared data file")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_GENERATOR ZIP)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_SYSTEM_NAME win64)
endif()
set(CPACK_PACKAGE_FILE_NAME
    ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified Debug)
set(CPACK_ARCHIVE_UNSPECIFIED_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
set(CPACK_ARCHIVE_DEBUG_FILE_NAME ${CPACK_PACKAGE_FILE_NAME}-debug)

set(CPACK_VORNELIX_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/zip_finish.cmake)

include(CPack)
