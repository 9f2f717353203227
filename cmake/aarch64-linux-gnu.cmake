# Cross build for 64-bit ARM Linux on an x86-64 Debian machine: Debian's
# cross compiler (g++-aarch64-linux-gnu), the arm64 libraries through
# multiarch (libhwloc-dev:arm64, libgtest-dev:arm64), and qemu-user to run
# the programs and tests.
#
#   cmake -S . -B build-aarch64 --toolchain cmake/aarch64-linux-gnu.cmake
#   cmake --build build-aarch64 -j6 && ctest --test-dir build-aarch64
#
# docs/aarch64.md says what each setting is for.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Multiarch keeps the arm64 libraries beside the host's, under /usr: search
# /usr for them (CMake picks the aarch64-linux-gnu subfolders from the
# compiler), never for programs, which must be the host's.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# pkg-config (for hwloc) must read the arm64 .pc files, not the host's.
set(ENV{PKG_CONFIG_LIBDIR}
  "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")

# The processor qemu emulates: "max" has every feature qemu knows, SVE at
# 512 bits among them. The tests run the kernels at the other vector
# lengths too (TALVOREN_EMULATOR_VARIANTS, name=options).
set(TALVOREN_QEMU qemu-aarch64 CACHE STRING "qemu user-mode emulator for aarch64")
set(TALVOREN_QEMU_CPU max CACHE STRING "qemu -cpu options the tests run under")
set(CMAKE_CROSSCOMPILING_EMULATOR ${TALVOREN_QEMU} -cpu ${TALVOREN_QEMU_CPU})
set(TALVOREN_EMULATOR_VARIANTS
  "sve128=max,sve-max-vq=1;sve256=max,sve-max-vq=2;sve512=max,sve-max-vq=4;nosve=max,sve=off"
  CACHE STRING "CPUs the kernel tests run on too: name=qemu -cpu options")
