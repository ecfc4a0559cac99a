# Compiler and linker flags of vornelix's own targets, kept on one interface
# target that each of them links privately: nothing here reaches a parent
# project, nor GoogleTest built from its sources.
add_library(vornelix_build_flags INTERFACE)

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(vornelix_build_flags INTERFACE -Wall -Wextra)
  if(VORNELIX_WARNINGS_AS_ERRORS)
    target_compile_options(vornelix_build_flags INTERFACE -Werror)
  endif()
endif()

if(WIN32)
  # The C++ runtime and winpthreads are linked in, so the DLL and the
  # programs import nothing but KERNEL32 and msvcrt.
  target_link_options(vornelix_build_flags INTERFACE
    -static -static-libgcc -static-libstdc++)
endif()

# vornelix_keep_debug_file(TARGET): after each build of TARGET, copies its
# debug information into $<TARGET_FILE>.debug beside it. The installed copy
# is stripped and names that file by a debug link (cmake/install.cmake).
# Called in the folder that makes the target.
function(vornelix_keep_debug_file target)
  if(CMAKE_OBJCOPY)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug
              $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
      VERBATIM)
  endif()
endfunction()
