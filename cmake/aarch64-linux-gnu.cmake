# 64-bit ARM cross build through Debian's cross compiler and multiarch arm64
# libraries (scripts/setup.sh --arm64). Programs and tests run on this machine
# through user-mode emulation: CMAKE_CROSSCOMPILING_EMULATOR lets gtest
# discovery and ctest start them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
endif()

# Headers and libraries of the target come from the multiarch folders under
# /usr; programs run during the build (none but the emulator) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/lib/aarch64-linux-gnu /usr/aarch64-linux-gnu /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(CMAKE_PREFIX_PATH /usr/lib/aarch64-linux-gnu/cmake)

# The emulator runs programs against the multiarch arm64 loader and libraries
# (libc6:arm64, libstdc++6:arm64). No -L /usr/aarch64-linux-gnu: that would
# mix the cross toolchain's loader with the multiarch C library, and fork()
# then hangs in the child.
find_program(TALVIK_QEMU_AARCH64 qemu-aarch64-static)
if(TALVIK_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TALVIK_QEMU_AARCH64})
endif()
