# CMake toolchain for 64-bit Windows with Debian's mingw-w64 cross compilers (POSIX
# threads). The libraries come from windows/build-libraries.sh: make-windows.sh
# passes their prefixes in CMAKE_PREFIX_PATH.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(VORNEL_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VORNEL_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORNEL_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VORNEL_MINGW}-windres)

# Headers and libraries only from the cross prefixes; programs (moc, rcc) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VORNEL_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config (FFmpeg's libraries) reads only the cross-built FFmpeg's folder, named in
# the prefixes file windows/build-libraries.sh writes, never the build machine's own.
# The compiler checks read this file again in projects of their own: they are given the
# prefixes file too, lest they point pkg-config back elsewhere for the rest of the run.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORNEL_WINDOWS_PREFIXES)
set(ENV{PKG_CONFIG_LIBDIR} /usr/${VORNEL_MINGW}/lib/pkgconfig)
if(VORNEL_WINDOWS_PREFIXES AND EXISTS "${VORNEL_WINDOWS_PREFIXES}")
  include("${VORNEL_WINDOWS_PREFIXES}")
  set(ENV{PKG_CONFIG_LIBDIR} ${VORNEL_WINDOWS_FFMPEG}/lib/pkgconfig)
  # Its libraries are found where pkg-config says, inside the prefix.
  list(APPEND CMAKE_FIND_ROOT_PATH ${VORNEL_WINDOWS_FFMPEG})
endif()
