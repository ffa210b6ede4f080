# Cross build for 32-bit x86 Linux with Debian's cross compiler. Programs built here run under
# qemu-user, which the tests use through CMAKE_CROSSCOMPILING_EMULATOR. GoogleTest is built from
# its sources, so no i386 packages are needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Linked statically: under Debian's qemu-i386 a dynamically linked program hangs in its first
# pthread_create, which the tests' threads need; a static one runs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(HOMOTHETY_QEMU_I386 NAMES qemu-i386-static qemu-i386 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${HOMOTHETY_QEMU_I386} -L /usr/i686-linux-gnu)
