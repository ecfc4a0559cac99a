# Compiler and linker flags of vornelix's own targets, kept on one interface
# target that each of them links privately: nothing here reaches a parent
# project, nor GoogleTest built from its sources.
add_library(vornelix_build_flags INTERFACE)

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(vornelix_build_flags INTERFACE -Wall -Wextra)
  if(VORNELIX_WARNINGS_AS_ERRORS)
    target_compile_options(vornelix_build_flags INTERFACE -Werror)
  endif()
  # Reproducible binaries: the paths that the objects and their debug
  # information name are relative to the top of the tree, so two trees at
  # different paths build the same bytes. A debugger finds the sources with
  # its source path set to the tree (gdb: directory TREE).
  target_compile_options(vornelix_build_flags INTERFACE
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
endif()

if(WIN32)
  # The C++ runtime and winpthreads are linked in, so the DLL and the
  # programs import nothing but KERNEL32 and msvcrt. The PE header's time
  # stamp is left 0, so that the same sources link to the same bytes.
  target_link_options(vornelix_build_flags INTERFACE
    -static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp)
  # The PDBs are written again without the build's paths by a Python
  # program; without Python there are none.
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    include(CheckLinkerFlag)
    check_linker_flag(CXX "-Wl,--pdb=check.pdb" VORNELIX_LINKER_WRITES_PDB)
  endif()
endif()

# vornelix_keep_debug_file(TARGET): after each build of TARGET, copies its
# debug information into $<TARGET_FILE>.debug beside it. The installed copy
# is stripped and names that file by a debug link (cmake/install.cmake).
# Called in the folder that makes the target.
#
# On Windows the linker also writes $<TARGET_FILE>.pdb where it can (GNU ld
# 2.40 and later): a PDB of the binary's public symbols, which the binary
# names in its CodeView record, for the debuggers of Visual Studio. GCC
# writes DWARF only, so the PDB gives function names and addresses but no
# lines or types; the .debug file has those, for gdb and lldb. The PDB is
# written again so that it names no path of the build and carries no time
# (cmake/pdb_normalise.py).
function(vornelix_keep_debug_file target)
  if(CMAKE_OBJCOPY)
    # objcopy writes the time into a PE header unless SOURCE_DATE_EPOCH
    # names one: 0, as the linker leaves the binary's own.
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
              ${CMAKE_OBJCOPY} --only-keep-debug
              $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
      VERBATIM)
  endif()
  if(WIN32 AND VORNELIX_LINKER_WRITES_PDB)
    # The linker runs in this folder; the record names the file alone, so
    # that no path of the build is in the binary.
    get_target_property(output_name ${target} OUTPUT_NAME)
    if(NOT output_name)
      set(output_name ${target})
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set(pdb_name ${output_name}.exe.pdb)
    else()
      set(pdb_name ${output_name}.dll.pdb)
    endif()
    target_link_options(${target} PRIVATE -Wl,--pdb=${pdb_name})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/pdb_normalise.py
              ${pdb_name} ${PROJECT_SOURCE_DIR}
      COMMAND ${CMAKE_COMMAND} -E copy ${pdb_name} $<TARGET_FILE:${target}>.pdb
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      VERBATIM)
  endif()
endfunction()
