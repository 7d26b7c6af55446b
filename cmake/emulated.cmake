# Where a test or a tool finds a program of this build to start it as a process.
#
# taburner_program_path(VAR target) sets VAR to the path that runs `target`, and VAR_DIR to its
# folder. Natively that is the program itself. In a cross build with an emulator (qemu-user, which
# starts only a native program in place of the emulated one's exec), it is a script in
# <build>/emulated/ with the target's name that runs the program under the emulator, so that a test
# under emulation, a shell or bash completion can start it as they would start it natively.
function(taburner_program_path var target)
  if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    set(dir ${PROJECT_BINARY_DIR}/emulated)
    get_property(done GLOBAL PROPERTY TABURNER_EMULATED_${target})
    if(NOT done)
      list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "' '" emulator)
      file(GENERATE OUTPUT ${dir}/${target}
        CONTENT "#!/bin/sh\nexec '${emulator}' '$<TARGET_FILE:${target}>' \"$@\"\n"
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                         WORLD_READ WORLD_EXECUTE)
      set_property(GLOBAL PROPERTY TABURNER_EMULATED_${target} TRUE)
    endif()
    set(${var} ${dir}/${target} PARENT_SCOPE)
    set(${var}_DIR ${dir} PARENT_SCOPE)
  else()
    set(${var} $<TARGET_FILE:${target}> PARENT_SCOPE)
    set(${var}_DIR $<TARGET_FILE_DIR:${target}> PARENT_SCOPE)
  endif()
endfunction()
