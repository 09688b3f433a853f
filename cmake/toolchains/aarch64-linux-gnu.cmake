# Cross build for 64-bit ARM handhelds with Debian's cross compiler and arm64 multiarch libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
set(LUMO_STATIC ON CACHE BOOL "Link programs fully statically" FORCE)
include(${CMAKE_CURRENT_LIST_DIR}/arm-common.cmake)
