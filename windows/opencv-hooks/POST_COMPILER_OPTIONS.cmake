# OpenCV looks for pkg-config only on UNIX; without it FFmpeg is silently off for Windows.
find_package(PkgConfig REQUIRED)
