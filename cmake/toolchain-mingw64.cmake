# Cross-build for 64-bit Windows with Debian's MinGW-w64 (posix thread model); programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KEP_MINGW_PREFIX x86_64-w64-mingw32)
# The posix thread model is the one whose libstdc++ has std::thread and std::mutex.
set(CMAKE_C_COMPILER ${KEP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KEP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KEP_MINGW_PREFIX}-windres)
set(CMAKE_AR ${KEP_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${KEP_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${KEP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++, gcc and threads runtimes go into each module, so the DLLs and programs need only Windows' own DLLs.
set(KEP_MINGW_STATIC_RUNTIME "-static-libgcc -static-libstdc++ -static")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${KEP_MINGW_STATIC_RUNTIME}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${KEP_MINGW_STATIC_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${KEP_MINGW_STATIC_RUNTIME}")

# Windows 7 API level: inet_ntop/inet_pton, GetIpInterfaceEntry, GetTickCount64.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")

# Test programs run under 64-bit Wine.
find_program(KEP_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT KEP_WINE64)
  find_program(KEP_WINE64 NAMES wine64 wine)
endif()
if(KEP_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KEP_WINE64})
endif()

# Header-only libraries from the build machine, offered to the cross compiler through a folder of their own
# (adding /usr/include itself would mix the build machine's C library headers in).
if(NOT KEP_CLI11_INCLUDE_DIR AND EXISTS /usr/include/CLI/CLI.hpp AND CMAKE_BINARY_DIR)
  set(KEP_CROSS_INCLUDE_DIR ${CMAKE_BINARY_DIR}/kep-cross-include)
  file(MAKE_DIRECTORY ${KEP_CROSS_INCLUDE_DIR})
  if(NOT EXISTS ${KEP_CROSS_INCLUDE_DIR}/CLI)
    file(CREATE_LINK /usr/include/CLI ${KEP_CROSS_INCLUDE_DIR}/CLI SYMBOLIC)
  endif()
  set(KEP_CLI11_INCLUDE_DIR ${KEP_CROSS_INCLUDE_DIR} CACHE PATH "CLI11 headers" FORCE)
endif()
