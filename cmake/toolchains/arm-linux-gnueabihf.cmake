# Cross build for 32-bit ARM (armv7, hard-float) handhelds with Debian's cross compiler and armhf
# multiarch libraries.
set(LUMO_ARM_TRIPLET arm-linux-gnueabihf)
set(LUMO_ARM_PROCESSOR armv7)
set(LUMO_ARM_EMULATOR qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/arm-common.cmake)
