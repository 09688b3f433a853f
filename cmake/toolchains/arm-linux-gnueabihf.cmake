# Cross build for 32-bit ARM (armv7, hard-float) handhelds with Debian's cross compiler and armhf
# multiarch libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static)
set(LUMO_STATIC ON CACHE BOOL "Link programs fully statically" FORCE)
include(${CMAKE_CURRENT_LIST_DIR}/arm-common.cmake)
