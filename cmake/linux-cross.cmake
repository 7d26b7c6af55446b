# What the Linux cross toolchain files share; each sets first TABURNER_CROSS_TRIPLET (the GNU
# triplet of Debian's cross compiler), TABURNER_DEB_ARCHITECTURE (the package's architecture),
# TABURNER_QEMU_NAME (the qemu-user emulator) and TABURNER_LOADER (the target's dynamic loader).
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${TABURNER_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TABURNER_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${TABURNER_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TABURNER_QEMU NAMES ${TABURNER_QEMU_NAME} ${TABURNER_QEMU_NAME}-static)
if(TABURNER_QEMU)
  # One set of libraries or the other, never a mix: the host's ld.so.cache lists the target's own
  # libraries, so the cross compiler's loader would pick up a C library that is not its own.
  if(EXISTS /lib/${TABURNER_LOADER})
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TABURNER_QEMU} -L /)
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TABURNER_QEMU} -L /usr/${TABURNER_CROSS_TRIPLET})
  endif()
endif()
