# Cross-compiling for 32-bit ARM Linux with hardware floating point (armhf) with Debian's
# g++-arm-linux-gnueabihf:
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
# With qemu-user installed, ctest runs the test programs under qemu-arm. They run on the target's
# own Debian libraries (libc6:armhf, libstdc++6:armhf, libgcc-s1:armhf, installed with
# `dpkg --add-architecture armhf`), which are also what cpack's dpkg-shlibdeps takes the package's
# dependencies from; without them, on the cross compiler's copies in /usr/arm-linux-gnueabihf.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TABURNER_CROSS_TRIPLET arm-linux-gnueabihf)
set(TABURNER_DEB_ARCHITECTURE armhf)
set(TABURNER_QEMU_NAME qemu-arm)
set(TABURNER_LOADER ld-linux-armhf.so.3)
# GCC notes every function that passes a small struct by value, whose calling convention changed
# in GCC 7.1; everything here is built by one compiler, so the notes tell nothing.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
