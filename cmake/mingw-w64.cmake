# Cross build of the Windows program (64-bit) with Debian's MinGW-w64, posix
# thread model. Used by scripts/build-windows:
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -B build-win ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORDELINK_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ORDELINK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORDELINK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORDELINK_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ORDELINK_MINGW_TRIPLE})
# wxWidgets for Windows lives in its own prefix (scripts/build-wx-msw), two
# levels above its wx-config.
if(wxWidgets_CONFIG_EXECUTABLE)
  get_filename_component(ORDELINK_WX_PREFIX ${wxWidgets_CONFIG_EXECUTABLE} DIRECTORY)
  get_filename_component(ORDELINK_WX_PREFIX ${ORDELINK_WX_PREFIX} DIRECTORY)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ORDELINK_WX_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained programs: libstdc++, libgcc and winpthread linked in, and
# zlib from the static archive, so nothing but system DLLs is imported.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(ZLIB_USE_STATIC_LIBS ON)

# Test programs run under Wine (CTest and gtest discovery go through this),
# in the build's own Wine prefix unless the caller names one.
find_program(ORDELINK_WINE NAMES wine)
if(ORDELINK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR env ORDELINK_WINEPREFIX=${CMAKE_BINARY_DIR}/wine/prefix
      ${CMAKE_CURRENT_LIST_DIR}/wine-run)
endif()
