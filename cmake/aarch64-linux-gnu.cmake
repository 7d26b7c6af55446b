# Cross-compiling for 64-bit ARM Linux (arm64) with Debian's g++-aarch64-linux-gnu:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# With qemu-user installed, ctest runs the test programs under qemu-aarch64. They run on the target's
# own Debian libraries (libc6:arm64, libstdc++6:arm64, libgcc-s1:arm64, installed with
# `dpkg --add-architecture arm64`), which are also what cpack's dpkg-shlibdeps takes the package's
# dependencies from; without them, on the cross compiler's copies in /usr/aarch64-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TABURNER_CROSS_TRIPLET aarch64-linux-gnu)
set(TABURNER_DEB_ARCHITECTURE arm64)
set(TABURNER_QEMU_NAME qemu-aarch64)
set(TABURNER_LOADER ld-linux-aarch64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
