# SPDX-License-Identifier: MIT
# Cross build for the AM335x board (Debian armhf) with Debian's g++-arm-linux-gnueabihf, against
# the armhf -dev packages installed beside the native ones (multiarch, no sysroot):
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

# Multiarch puts armhf libraries in /usr/lib/arm-linux-gnueabihf, which CMAKE_LIBRARY_ARCHITECTURE
# makes find_library search first; there is no sysroot to confine the searches to. Build tools
# found must be the machine's own.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The cross compiler searches /usr/include but not its multiarch directory, where the armhf
# packages put their configuration headers (jconfig.h); after the toolchain's own headers.
set(CMAKE_C_FLAGS_INIT "-idirafter /usr/include/arm-linux-gnueabihf")
set(CMAKE_CXX_FLAGS_INIT "-idirafter /usr/include/arm-linux-gnueabihf")

# Keep pkg-config away from the amd64 .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")

# One loader and C library for every armhf process under qemu: the cross toolchain's (see the
# wrapper for why). The wrapper keeps a caller's LD_LIBRARY_PATH, which selects the simulation
# build of libprussdrv in the tests, in front of the toolchain's library directory.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/qemu-armhf)
