# Cross build for 64-bit ARM Linux with Debian's cross compiler (g++-aarch64-linux-gnu); its
# programs run under user-mode QEMU, with the arm64 libraries of the multiarch installation
# (libc6:arm64 and the others in /usr/lib/aarch64-linux-gnu) as the target's root:
#   cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# -L /: the arm64 loader and libraries are where multiarch puts them, under /. The cross
# toolchain's own copy in /usr/aarch64-linux-gnu is not mixed in with them.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
