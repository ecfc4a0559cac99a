# Cross build for Windows with mingw-w64 (posix thread variant). The target
# is chosen by MINGW_TRIPLE, which the presets set:
#   i686-w64-mingw32     32-bit Windows (preset win32)
#   x86_64-w64-mingw32   64-bit Windows (preset win64)
#
#   cmake -S . -B build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw.cmake \
#         -DMINGW_TRIPLE=x86_64-w64-mingw32
set(MINGW_TRIPLE "" CACHE STRING
    "mingw-w64 target triple: i686-w64-mingw32 or x86_64-w64-mingw32")
if(NOT MINGW_TRIPLE MATCHES "^(i686|x86_64)-w64-mingw32$")
  message(FATAL_ERROR
    "MINGW_TRIPLE is '${MINGW_TRIPLE}': set it to i686-w64-mingw32 or "
    "x86_64-w64-mingw32")
endif()
# The compiler checks configure projects of their own, which read this file
# again and need the triple too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MINGW_TRIPLE)

string(REGEX MATCH "^[^-]+" mingw_processor "${MINGW_TRIPLE}")
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${mingw_processor})
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs of the build run under Wine: ctest lists and runs the tests
# through this runner (see scripts/wine-runner.sh).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-runner.sh)
endif()
