# Settings shared by both ARM toolchains: multiarch libraries from /usr/lib/<triplet>, static
# archives preferred over shared objects, and no host programs or libraries picked up by mistake.
set(CMAKE_FIND_ROOT_PATH /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:/usr/share/pkgconfig")
