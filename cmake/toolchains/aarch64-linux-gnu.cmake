# Cross build for 64-bit ARM handhelds with Debian's cross compiler and arm64 multiarch libraries.
set(LUMO_ARM_TRIPLET aarch64-linux-gnu)
set(LUMO_ARM_PROCESSOR aarch64)
set(LUMO_ARM_EMULATOR qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/arm-common.cmake)
