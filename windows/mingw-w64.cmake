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
