# The product's cross-build for 32-bit Windows: clang and lld for the mingw
# target, against Debian's mingw-w64 headers and its GCC's C++ runtime (the
# same DLL ABI as mingw's GCC gives), with CodeView debug information, from
# which lld writes the PDB that ships beside the DLL for Visual Studio and
# WinDbg.  cmake/mingw-i686.cmake builds the same tree with mingw's GCC.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(OVMS_MINGW_GCC_DIR /usr/lib/gcc/i686-w64-mingw32/12-posix)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET i686-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET i686-w64-mingw32)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
# clang does not find this GCC's C++ headers and libraries by itself (and
# would otherwise take the build machine's /usr/include/c++).
# Thread-local variables the emulated way, as GCC for mingw has them: GCC's
# C++ runtime keeps some (std::call_once's, which std::future uses) that
# inline code of its headers reaches, and the two must agree.
set(CMAKE_C_FLAGS_INIT "-gcodeview -g -femulated-tls")
set(CMAKE_CXX_FLAGS_INIT
    "-gcodeview -g -femulated-tls -nostdinc++ -isystem ${OVMS_MINGW_GCC_DIR}/include/c++ -isystem ${OVMS_MINGW_GCC_DIR}/include/c++/i686-w64-mingw32 -isystem ${OVMS_MINGW_GCC_DIR}/include/c++/backward")
# --pdb= names each PDB after its program or DLL, beside it.  GCC's own
# crtbegin.o and crtend.o, first and last, register the DWARF unwind tables
# with its C++ runtime (mingw-w64's, which clang takes by default, do not, and
# every thrown exception would end the program); winpthread as GCC's driver
# adds it.
# lld needs its own copy of GCC's libstdc++.a (see lld-libstdcxx.sh), found
# before GCC's own.
set(OVMS_LLD_RUNTIME_DIR "${CMAKE_BINARY_DIR}/lld-runtime")
if(NOT CMAKE_IN_TRY_COMPILE AND NOT EXISTS "${OVMS_LLD_RUNTIME_DIR}/libstdc++.a")
  execute_process(COMMAND sh "${CMAKE_CURRENT_LIST_DIR}/lld-libstdcxx.sh" "${OVMS_MINGW_GCC_DIR}"
                          "${OVMS_LLD_RUNTIME_DIR}" RESULT_VARIABLE OVMS_LLD_RUNTIME_RESULT)
  if(OVMS_LLD_RUNTIME_RESULT)
    message(FATAL_ERROR "could not write lld's copy of libstdc++.a")
  endif()
endif()
set(OVMS_CLANG_LINK "-Wno-unused-command-line-argument -fuse-ld=lld -L${OVMS_LLD_RUNTIME_DIR} -L${OVMS_MINGW_GCC_DIR} ${OVMS_MINGW_GCC_DIR}/crtbegin.o -lpthread -Wl,--pdb=")
# Programs reserve 2 MiB of stack for their threads, as GNU ld makes them
# (lld's default is 1 MiB).
set(CMAKE_EXE_LINKER_FLAGS_INIT "${OVMS_CLANG_LINK} -Wl,--stack,2097152")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${OVMS_CLANG_LINK}")
set(CMAKE_CXX_STANDARD_LIBRARIES
    "-lkernel32 -luser32 -lgdi32 -lwinspool -lshell32 -lole32 -loleaut32 -luuid -lcomdlg32 -ladvapi32 ${OVMS_MINGW_GCC_DIR}/crtend.o"
    CACHE STRING "Libraries linked into every program and DLL, GCC's crtend.o last")
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
# What clang's code imports beyond GCC's (see the file).
set(OVMS_EXTRA_IMPORTS "${CMAKE_CURRENT_LIST_DIR}/library-imports-clang.txt")
