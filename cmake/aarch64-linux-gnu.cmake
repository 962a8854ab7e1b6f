# SPDX-License-Identifier: MIT
# Cross build for 64-bit ARM Linux with Debian's cross compilers
# (g++-aarch64-linux-gnu):
#
#   cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# The tools that run during the build (the manual-page generator, the chart
# maker) are built for the build machine by a sub-build (see CMakeLists.txt).
# With qemu-user installed, the tests run under qemu-aarch64; GoogleTest is
# then built from the sources libgtest-dev ships in /usr/src/googletest.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(PIXTUNE_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${PIXTUNE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${PIXTUNE_CROSS_TRIPLE}-g++)

# The target's libraries and packages come from its own root, and from
# Debian's multiarch directories for it (/usr/lib/aarch64-linux-gnu: the
# arm64 packages, as libdeflate-dev:arm64, after dpkg --add-architecture
# arm64); headers may come from the build machine's /usr/include too, for
# the stb headers, which are the same on every architecture.
set(CMAKE_FIND_ROOT_PATH /usr/${PIXTUNE_CROSS_TRIPLE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)

# The emulated loader looks for the C library in the multiarch directories
# too, where qemu finds the build machine's own /lib/aarch64-linux-gnu when
# libc6:arm64 is installed: another version than the cross root's loader,
# with which every new thread and forked process loops for ever. The cross
# root's libraries come first.
find_program(PIXTUNE_QEMU qemu-aarch64)
if(PIXTUNE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PIXTUNE_QEMU} -L /usr/${PIXTUNE_CROSS_TRIPLE}
      -E LD_LIBRARY_PATH=/usr/${PIXTUNE_CROSS_TRIPLE}/lib)
endif()
