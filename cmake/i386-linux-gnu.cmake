# 32-bit x86 build through Debian multiarch, for 32-bit scanning applications
# and scanner drivers: their command blocks carry 32-bit addresses
# (scripts/test-i386.sh builds and tests it; configure with -DBUILD_GUI=OFF).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

# Debian's i386 cross compiler (g++-i686-linux-gnu) rather than multilib:
# gcc-multilib cannot be installed beside the arm64 cross compiler.
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
  set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/lib/i386-linux-gnu /usr)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(CMAKE_PREFIX_PATH /usr/lib/i386-linux-gnu/cmake)
# moc and uic are host tools: Debian's amd64 ones serve the i386 build.
set(QT_HOST_PATH /usr)
