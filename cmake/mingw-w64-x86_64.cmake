# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The POSIX thread model of the compiler, for std::thread and std::mutex; the programs are linked
# statically, so that taburner.exe and taburner-sim.exe run with no DLL beside them. With wine64
# installed, ctest runs the test programs under it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TABURNER_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TABURNER_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TABURNER_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TABURNER_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TABURNER_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(TABURNER_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT TABURNER_WINE64)
  find_program(TABURNER_WINE64 NAMES wine64)
endif()
# The tests run wine where this machine's serial ports cannot be seen (scripts/wine/wine64, over
# scripts/hide_serial_ports.sh): wine would give each /dev/ttyS* a COM name, and /dev/ttyS0 may be
# the console. That covers the tests' discovery at build time and every test ctest starts.
if(TABURNER_WINE64)
  get_filename_component(TABURNER_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TABURNER_SOURCE_DIR}/scripts/wine/wine64)
endif()

# The Windows folder of src/platform/ implements the system interface of src/os/.
set(TABURNER_OS windows CACHE STRING "The folder under src/platform/ that implements src/os/")
