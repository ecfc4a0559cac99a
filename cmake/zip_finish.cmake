# Run by cpack after it has written the zips (CPACK_POST_BUILD_SCRIPTS),
# before it copies them out of its staging folder and writes their SHA-256
# sums beside them (CPACK_PACKAGE_CHECKSUM): writes each again with fixed
# times, modes and order (cmake/reproducible_zip.py).
#
# The time is SOURCE_DATE_EPOCH when the environment sets it, else the time
# of the last commit of the sources, else 1980-01-01.
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  execute_process(
    COMMAND git -C "${CPACK_VORNELIX_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch
    OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET)
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  set(epoch 315532800)
endif()
find_program(vornelix_python NAMES python3 REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND "${vornelix_python}"
            "${CPACK_VORNELIX_SOURCE_DIR}/cmake/reproducible_zip.py"
            "${package}" "${epoch}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "rewriting ${package} failed: ${status}")
  endif()
endforeach()
