# Settings shared by both ARM toolchains, for the LUMO_ARM_TRIPLET, LUMO_ARM_PROCESSOR and
# LUMO_ARM_EMULATOR the toolchain file sets: Debian's cross compiler of that triplet, tests run
# under the qemu user emulator, programs linked fully statically, multiarch libraries from
# /usr/lib/<triplet>, static archives preferred over shared objects, and no host programs or
# libraries picked up by mistake.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${LUMO_ARM_PROCESSOR})
set(CMAKE_C_COMPILER ${LUMO_ARM_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${LUMO_ARM_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${LUMO_ARM_TRIPLET})
set(CMAKE_CROSSCOMPILING_EMULATOR ${LUMO_ARM_EMULATOR})
set(LUMO_STATIC ON CACHE BOOL "Link programs fully statically" FORCE)

set(CMAKE_FIND_ROOT_PATH /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:/usr/share/pkgconfig")
