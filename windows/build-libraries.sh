#!/usr/bin/env bash
# Cross-builds, from Debian 12's own source packages, the libraries Vornel carries on
# 64-bit Windows: libjpeg-turbo, libpng, libtiff, dav1d, libx264, FFmpeg, OpenCV, Qt base (with
# its JPEG plugin and its network module) and Qt SVG.
#
# Each library is a stage with its own folder in the cache, named after a key made
# from its pinned source version, its build settings and the keys of the stages it
# builds on: a stage whose folder holds a finished result is skipped, so a second
# clone on the same machine reuses it, and a stage stopped mid-way picks up its
# finished objects in its work folder on the next run.
#
# Prints, as its last line, the file that names each stage's result for CMake.
# With --cached-only it builds nothing: it exits with status 3 unless every stage is
# already in the cache.
set -euo pipefail
cached_only=false
[ "${1:-}" = "--cached-only" ] && cached_only=true
here=$(cd "$(dirname "$0")" && pwd)

cache=${VORNEL_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vornel-windows}
host=x86_64-w64-mingw32
jobs=$(nproc)

# Debian 12's versions of the sources, pinned: a change here is a new key and a new build.
declare -A pinned=(
  [libjpeg-turbo]=1:2.1.5-2
  [libpng1.6]=1.6.39-2+deb12u5
  [tiff]=4.5.0-6+deb12u4
  [dav1d]=1.0.0-2+deb12u1
  [x264]=2:0.164.3095+gitbaee400-3
  [ffmpeg]=7:5.1.9-0+deb12u1
  [opencv]=4.6.0+dfsg-12
  [qtbase-opensource-src]=5.15.8+dfsg-11+deb12u3
  [qtsvg-opensource-src]=5.15.8-3
)

log() { printf 'make-windows: %s\n' "$*" >&2; }
key_of() { printf '%s\n' "$@" | sha256sum | cut -c1-12; }

# --- Sources: Debian's source packages through a private apt configuration --------
# The system's own sources, as deb-src, in folders of our own: the system's apt
# configuration is never touched.
apt_dir="$cache/apt"
apt_options=(-o "Dir::Etc::sourcelist=/dev/null" -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
apt_ready=false
prepare_apt() {
  $apt_ready && return
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  local system_sources=/etc/apt/sources.list.d/debian.sources
  [ -r "$system_sources" ] || { log "cannot read $system_sources to find Debian's source packages"; exit 1; }
  sed 's/^Types:.*$/Types: deb-src/' "$system_sources" > "$apt_dir/sources.list.d/debian-src.sources"
  apt-get "${apt_options[@]}" update -q >&2
  apt_ready=true
}

# Unpacks NAME at its pinned version under $cache/sources, with Debian's patches
# applied, and prints the tree's path.
source_tree() {
  local name=$1 version=${pinned[$1]}
  local upstream=${version#*:}
  local folder="$cache/sources/${name}_${upstream}"
  if [ ! -f "$folder.unpacked" ]; then
    prepare_apt
    rm -rf "$folder" "$folder.download"
    mkdir -p "$folder.download"
    if ! (cd "$folder.download" && apt-get "${apt_options[@]}" source --download-only -q "$name=$version" >&2); then
      log "Debian no longer offers $name $version; the versions it offers now:"
      apt-cache "${apt_options[@]}" showsrc "$name" | sed -n 's/^Version: /  /p' >&2
      log "update the pinned version in $here/build-libraries.sh"
      exit 1
    fi
    (cd "$folder.download" && dpkg-source --no-check -x ./*.dsc "$folder" >&2)
    rm -rf "$folder.download"
    touch "$folder.unpacked"
  fi
  printf '%s\n' "$folder"
}

# Runs stage NAME's build function with its result folder and work folder, unless
# the result is already there; times it.
declare -A result
run_stage() {
  local name=$1 key=$2 build=$3
  local out="$cache/$name-$key"
  result[$name]=$out
  if [ -f "$out/.finished" ]; then
    log "$name: in the cache ($out)"
    return
  fi
  $cached_only && { log "$name: not in the cache"; exit 3; }
  local started=$SECONDS
  log "$name: building into $out"
  mkdir -p "$out" "$cache/work/$name-$key"
  # A build stopped while compiling leaves empty objects that make takes as up to date.
  find "$cache/work/$name-$key" -name '*.o' -size 0 -delete
  "$build" "$out" "$cache/work/$name-$key"
  touch "$out/.finished"
  log "$name: built in $(( (SECONDS - started) / 60 )) min $(( (SECONDS - started) % 60 )) s"
}

cross_cmake=(
  -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=AMD64
  -DCMAKE_C_COMPILER=$host-gcc-posix -DCMAKE_CXX_COMPILER=$host-g++-posix
  -DCMAKE_RC_COMPILER=$host-windres
  -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER
  -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY
  -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
  -DCMAKE_BUILD_TYPE=Release
)

# The licence texts of each library travel with it: Debian's copyright file holds them all.
keep_copyright() { mkdir -p "$1/licenses"; cp "$2/debian/copyright" "$1/licenses/$3.txt"; }

# --- libjpeg-turbo, static, for OpenCV's JPEG codec -------------------------------
jpeg_flags=(-DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON
            -DCMAKE_ASM_NASM_COMPILER=nasm -DCMAKE_POSITION_INDEPENDENT_CODE=ON)
build_jpeg() {
  local src; src=$(source_tree libjpeg-turbo)
  [ -f "$2/CMakeCache.txt" ] || cmake -S "$src" -B "$2" -G Ninja "${cross_cmake[@]}" \
    -DCMAKE_INSTALL_PREFIX="$1" "${jpeg_flags[@]}" >&2
  cmake --build "$2" -j "$jobs" >&2
  cmake --install "$2" >&2
  keep_copyright "$1" "$src" libjpeg-turbo
}

# --- libpng, static, with the zlib of Debian's mingw-w64 package -----------------
png_flags=(-DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
           -DZLIB_LIBRARY=/usr/$host/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$host/include)
build_png() {
  local src; src=$(source_tree libpng1.6)
  [ -f "$2/CMakeCache.txt" ] || cmake -S "$src" -B "$2" -G Ninja "${cross_cmake[@]}" \
    -DCMAKE_INSTALL_PREFIX="$1" "${png_flags[@]}" >&2
  cmake --build "$2" -j "$jobs" >&2
  cmake --install "$2" >&2
  keep_copyright "$1" "$src" libpng
  cp /usr/share/doc/libz-mingw-w64-dev/copyright "$1/licenses/zlib.txt"
}

# --- libtiff, static, for OpenCV's TIFF codec (photos of a time-lapse) -----------
# Deflate through the mingw zlib and JPEG-in-TIFF through the libjpeg-turbo above; every
# other optional codec, the C++ API, the tools, tests and documentation are left out.
tiff_flags=(-DBUILD_SHARED_LIBS=OFF -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF
            -Dtiff-docs=OFF -Dtiff-opengl=OFF -Dsphinx=OFF -Dcxx=OFF -Dzlib=ON -Djpeg=ON
            -Djpeg12=OFF -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlibdeflate=OFF
            -DZLIB_LIBRARY=/usr/$host/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$host/include)
build_tiff() {
  local src; src=$(source_tree tiff)
  local jpeg=${result[libjpeg-turbo]}
  [ -f "$2/CMakeCache.txt" ] || cmake -S "$src" -B "$2" -G Ninja "${cross_cmake[@]}" \
    -DCMAKE_INSTALL_PREFIX="$1" -DJPEG_INCLUDE_DIR="$jpeg/include" -DJPEG_LIBRARY="$jpeg/lib/libjpeg.a" \
    "${tiff_flags[@]}" >&2
  cmake --build "$2" -j "$jobs" >&2
  cmake --install "$2" >&2
  keep_copyright "$1" "$src" libtiff
}

# --- dav1d, static, linked into FFmpeg: FFmpeg 5.1 decodes AV1 only through it ------
dav1d_flags=(--buildtype=release -Ddefault_library=static -Denable_tools=false
             -Denable_tests=false -Denable_examples=false -Denable_asm=true)
build_dav1d() {
  local src; src=$(source_tree dav1d)
  local cross="$2/mingw-w64.meson"
  cat > "$cross" <<CROSS
[binaries]
c = '$host-gcc-posix'
ar = '$host-ar'
strip = '$host-strip'
windres = '$host-windres'
nasm = 'nasm'
[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
CROSS
  [ -f "$2/build/build.ninja" ] || meson setup "$2/build" "$src" --cross-file "$cross" \
    --prefix "$1" --libdir lib "${dav1d_flags[@]}" >&2
  ninja -C "$2/build" -j "$jobs" >&2
  ninja -C "$2/build" install >&2
  keep_copyright "$1" "$src" dav1d
}

# --- libx264, static, linked into FFmpeg: H.264 for MP4 trail videos -------------
# 8-bit only, with its assembly (always position-independent on x86-64, so the
# library links into avcodec's DLL as it is) and its own Windows threads; no CLI,
# and none of the CLI's input libraries. OpenCL stays off: it would look for the
# driver's DLL at run time.
x264_flags=(--host=$host --cross-prefix=$host- --enable-static --disable-cli --bit-depth=8
            --disable-opencl --disable-avs --disable-swscale --disable-lavf --disable-ffms
            --disable-gpac --disable-lsmash --disable-bashcompletion)
build_x264() {
  local src; src=$(source_tree x264)
  [ -f "$2/config.mak" ] || (cd "$2" && CC=$host-gcc-posix "$src/configure" --prefix="$1" "${x264_flags[@]}" >&2)
  make -C "$2" -j "$jobs" >&2
  make -C "$2" install >&2
  keep_copyright "$1" "$src" x264
  cp "$src/COPYING" "$1/licenses/x264-GPLv2.txt"
}

# --- FFmpeg, shared, GPL (libx264 is GPL): every decoder, demuxer and parser of its
# own, so that Windows reads what Linux reads; writing needs MPEG-4 in .mov and H.264
# (libx264) in .mp4. No network, no devices, no programs, no postproc (GPL only,
# unused); zlib (PNG, compressed MOV headers), dav1d (AV1) and libx264 from above.
ffmpeg_flags=(
  --target-os=mingw32 --arch=x86_64 --cross-prefix=$host- --enable-cross-compile
  --enable-shared --disable-static --disable-programs --disable-doc --disable-debug
  --disable-autodetect --enable-w32threads --disable-avdevice --disable-avfilter
  --disable-swresample --disable-postproc --disable-network --enable-swscale --disable-devices
  --disable-protocols --enable-protocol=file
  --disable-encoders --enable-encoder=mpeg4,rawvideo,mjpeg,libx264
  --disable-muxers --enable-muxer=mov,mp4,avi
  --enable-gpl --enable-zlib --enable-libdav1d --enable-libx264
  --pkg-config=pkg-config --pkg-config-flags=--static
)
build_ffmpeg() {
  local src; src=$(source_tree ffmpeg)
  # A folder holding only the static zlib, so that -lz links it in rather than zlib1.dll.
  mkdir -p "$2/static-zlib"
  ln -sf /usr/$host/lib/libz.a "$2/static-zlib/libz.a"
  if [ ! -f "$2/ffbuild/config.mak" ]; then
    (cd "$2" && PKG_CONFIG_LIBDIR="${result[dav1d]}/lib/pkgconfig:${result[x264]}/lib/pkgconfig" \
      "$src/configure" --prefix="$1" "${ffmpeg_flags[@]}" --extra-ldflags="-L$2/static-zlib" >&2)
  fi
  make -C "$2" -j "$jobs" >&2
  make -C "$2" install >&2
  keep_copyright "$1" "$src" ffmpeg
  # Built with libx264, FFmpeg as a whole is under the GPL, version 2 or later.
  cp "$src/COPYING.GPLv2" "$1/licenses/ffmpeg-GPLv2.txt"
  cp "${result[dav1d]}/licenses/dav1d.txt" "$1/licenses/dav1d.txt"
  cp "${result[x264]}/licenses/"x264*.txt "$1/licenses/"
}

# --- OpenCV: the modules Vornel uses, FFmpeg as its video back end ----------------
# Debian's tarball leaves out 3rdparty/, so every bundled library is off. OpenCV looks
# for pkg-config and pthreads only on UNIX: a hook finds FFmpeg through pkg-config,
# and HAVE_PTHREAD gives the parallel framework winpthreads.
opencv_flags=(
  -DBUILD_LIST=core,imgproc,imgcodecs,videoio,highgui -DBUILD_SHARED_LIBS=ON
  -DOPENCV_FFMPEG_SKIP_DOWNLOAD=ON -DHAVE_PTHREAD=1
  -DWITH_FFMPEG=ON -DWITH_WIN32UI=ON -DWITH_QT=OFF -DWITH_GTK=OFF
  -DWITH_IPP=OFF -DWITH_ITT=OFF -DWITH_OPENCL=OFF -DWITH_DIRECTX=OFF -DWITH_OBSENSOR=OFF
  # Cameras through DirectShow; OpenCV's Media Foundation back end does not build with
  # mingw-w64 (its COM smart pointers need MSVC's __uuidof templates).
  -DWITH_DSHOW=ON -DWITH_MSMF=OFF
  -DWITH_TIFF=ON -DWITH_WEBP=OFF -DWITH_OPENJPEG=OFF
  -DWITH_JASPER=OFF -DWITH_OPENEXR=OFF -DWITH_PROTOBUF=OFF -DWITH_ADE=OFF -DWITH_LAPACK=OFF
  -DWITH_EIGEN=OFF -DWITH_GSTREAMER=OFF -DWITH_1394=OFF -DWITH_VTK=OFF -DWITH_QUIRC=OFF
  -DWITH_IMGCODEC_HDR=OFF -DWITH_IMGCODEC_SUNRASTER=OFF -DWITH_IMGCODEC_PXM=OFF -DWITH_IMGCODEC_PFM=OFF
  -DBUILD_ZLIB=OFF -DBUILD_JPEG=OFF -DBUILD_PNG=OFF -DBUILD_TIFF=OFF -DBUILD_WEBP=OFF
  -DBUILD_OPENJPEG=OFF -DBUILD_JASPER=OFF -DBUILD_OPENEXR=OFF -DBUILD_PROTOBUF=OFF
  -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_opencv_apps=OFF
  -DBUILD_JAVA=OFF -DBUILD_opencv_python2=OFF -DBUILD_opencv_python3=OFF -DBUILD_DOCS=OFF
  -DINSTALL_CREATE_DISTRIB=OFF -DOPENCV_GENERATE_PKGCONFIG=OFF
  -DCPU_DISPATCH="SSE4_1;SSE4_2;AVX;FP16;AVX2"
  # GCC on Windows keeps the stack 16-byte aligned, so AVX code may spill registers to
  # addresses an aligned move faults on: the assembler makes every such move unaligned.
  -DCMAKE_C_FLAGS=-Wa,-muse-unaligned-vector-move -DCMAKE_CXX_FLAGS=-Wa,-muse-unaligned-vector-move
)
build_opencv() {
  local src; src=$(source_tree opencv)
  local jpeg=${result[libjpeg-turbo]} png=${result[libpng]} tiff=${result[libtiff]} ffmpeg=${result[ffmpeg]}
  if [ ! -f "$2/CMakeCache.txt" ]; then
    # OpenCV links libjpeg before libtiff: the static libtiff is named with what it needs
    # after it, or its JPEG codec's calls would find nothing to link to.
    PKG_CONFIG_LIBDIR="$ffmpeg/lib/pkgconfig" cmake -S "$src" -B "$2" -G Ninja "${cross_cmake[@]}" \
      -DCMAKE_INSTALL_PREFIX="$1" -DCMAKE_FIND_ROOT_PATH="$ffmpeg;$jpeg;$png;$tiff;/usr/$host" \
      -DJPEG_INCLUDE_DIR="$jpeg/include" -DJPEG_LIBRARY="$jpeg/lib/libjpeg.a" \
      -DPNG_PNG_INCLUDE_DIR="$png/include" -DPNG_LIBRARY="$png/lib/libpng16.a" \
      -DTIFF_INCLUDE_DIR="$tiff/include" \
      -DTIFF_LIBRARY="$tiff/lib/libtiff.a;$jpeg/lib/libjpeg.a;/usr/$host/lib/libz.a" \
      -DZLIB_INCLUDE_DIR=/usr/$host/include -DZLIB_LIBRARY=/usr/$host/lib/libz.a \
      -DOPENCV_CMAKE_HOOKS_DIR="$here/opencv-hooks" "${opencv_flags[@]}" > "$2/configure.log"
  fi
  grep -q 'FFMPEG: *YES' "$2/configure.log" || { log "opencv: its configuration found no FFmpeg ($2/configure.log)"; exit 1; }
  grep -q 'DirectShow: *YES' "$2/configure.log" || { log "opencv: its configuration left out DirectShow ($2/configure.log)"; exit 1; }
  grep -q "TIFF: *$tiff/lib/libtiff.a" "$2/configure.log" ||
    { log "opencv: its configuration found no libtiff of ours ($2/configure.log)"; exit 1; }
  PKG_CONFIG_LIBDIR="$ffmpeg/lib/pkgconfig" cmake --build "$2" -j "$jobs" >&2
  cmake --install "$2" >&2
  keep_copyright "$1" "$src" opencv
}

# --- Qt base: Core, Gui, Widgets, the Windows platform plugin and the Vista style ---
# Built module by module: the whole tree also builds what a Widgets program never loads.
qt_flags=(
  -xplatform win32-g++ -device-option CROSS_COMPILE=$host- -opensource -confirm-license
  -release -shared -nomake examples -nomake tests -no-opengl -no-angle -no-direct2d -no-dbus
  -no-icu -no-openssl -no-feature-sql -no-feature-printer -no-feature-testlib
  -no-feature-concurrent -no-feature-tabletevent -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre
  -qt-harfbuzz
)
# Qt's own targets bring the tools and bundled libraries each module needs.
qt_modules=(winmain widgets platformsupport)
qt_plugins=(platforms/windows styles/windowsvista imageformats/ico)
build_qt() {
  local src; src=$(source_tree qtbase-opensource-src)
  local base="$2/qtbase" svg="$2/qtsvg" folder
  mkdir -p "$base" "$svg"
  if [ ! -f "$1/.qtbase-installed" ]; then
    # configure's last act is its summary; then Makefiles for every folder, nothing built yet.
    [ -f "$base/config.summary" ] || (cd "$base" && "$src/configure" -prefix "$1" -hostprefix "$1/host" "${qt_flags[@]}" >&2)
    if [ ! -f "$base/.configured" ]; then
      make -C "$base" qmake_all >&2
      touch "$base/.configured"
    fi
    make -C "$base/src" -j "$jobs" "${qt_modules[@]/#/sub-}" >&2
    for folder in "${qt_plugins[@]}"; do
      make -C "$base/src/plugins/$folder" -j "$jobs" >&2
    done
    make -C "$base" sub-qmake-qmake-aux-pro-install_subtargets install_mkspecs >&2
    local module
    for module in "${qt_modules[@]}"; do
      make -C "$base/src" "sub-$module-install_subtargets" >&2
    done
    for folder in "${qt_plugins[@]}"; do
      make -C "$base/src/plugins/$folder" install >&2
    done
    keep_copyright "$1" "$src" qtbase
    cp "$src/LICENSE.LGPL3" "$1/licenses/qt-LGPL3.txt"
    touch "$1/.qtbase-installed"
  fi
  # Qt SVG, which draws the windows' icon, built with the qmake just installed.
  src=$(source_tree qtsvg-opensource-src)
  if [ ! -f "$svg/.configured" ]; then
    # It reads the headers of the zlib bundled in QtCore, a module of their own.
    make -C "$base/src" sub-zlib-install_subtargets >&2
    rm -f "$svg/.qmake.stash" "$svg/.qmake.cache"
    (cd "$svg" && "$1/host/bin/qmake" "$src" >&2 && make sub-src-qmake_all >&2)
    touch "$svg/.configured"
  fi
  make -C "$svg/src/svg" -j "$jobs" >&2
  make -C "$svg/src/plugins" -j "$jobs" >&2
  make -C "$svg/src/svg" install >&2
  make -C "$svg/src/plugins" install >&2
  keep_copyright "$1" "$src" qtsvg
}

# --- Qt's JPEG plugin, which shows the still image in the chooser ----------------
# Built in Qt's own work tree, after Qt: a stage of its own, so that a cached Qt is kept.
build_qt_jpeg() {
  local base="$cache/work/qt-${result[qt]##*/qt-}/qtbase"
  [ -d "$base/src/plugins/imageformats/jpeg" ] || { log "qt-jpeg: Qt's work tree is gone ($base); remove ${result[qt]} to build Qt again"; exit 1; }
  make -C "$base/src" -j "$jobs" sub-3rdparty-libjpeg >&2  # Qt's own copy of libjpeg, linked in
  make -C "$base/src/plugins/imageformats/jpeg" -j "$jobs" >&2
  mkdir -p "$1/plugins/imageformats"
  cp "$base/plugins/imageformats/qjpeg.dll" "$1/plugins/imageformats/"
}

# --- Qt's network module, whose local sockets hand a later start's movies to the ---
# chooser already open. Built in Qt's work tree like the JPEG plugin, and installed as
# Qt would install it, but into a folder of its own: Qt's folder stays as its stage left it.
build_qt_network() {
  local base="$cache/work/qt-${result[qt]##*/qt-}/qtbase"
  [ -f "$base/src/network/Makefile" ] || { log "qt-network: Qt's work tree is gone ($base); remove ${result[qt]} to build Qt again"; exit 1; }
  make -C "$base/src" -j "$jobs" sub-network >&2
  # Qt's Makefiles install under its own prefix, below INSTALL_ROOT: staged, then moved here.
  local staged="$2/staged"
  rm -rf "$staged"
  make -C "$base/src/network" install INSTALL_ROOT="$staged" >&2
  cp -a "$staged${result[qt]}/." "$1/"
  [ -f "$1/bin/Qt5Network.dll" ] && [ -f "$1/lib/cmake/Qt5Network/Qt5NetworkConfig.cmake" ] ||
    { log "qt-network: its install left no Qt5Network.dll or CMake configuration in $1"; exit 1; }
}

mkdir -p "$cache"
# The video libraries first: they change more often than Qt and fail sooner if they fail.
run_stage libjpeg-turbo "$(key_of "${pinned[libjpeg-turbo]}" "${jpeg_flags[@]}")" build_jpeg
run_stage libpng "$(key_of "${pinned[libpng1.6]}" "${png_flags[@]}")" build_png
run_stage libtiff "$(key_of "${pinned[tiff]}" "${tiff_flags[@]}" "${result[libjpeg-turbo]}")" build_tiff
run_stage dav1d "$(key_of "${pinned[dav1d]}" "${dav1d_flags[@]}")" build_dav1d
run_stage x264 "$(key_of "${pinned[x264]}" "${x264_flags[@]}")" build_x264
run_stage ffmpeg "$(key_of "${pinned[ffmpeg]}" "${ffmpeg_flags[@]}" "${result[dav1d]}" "${result[x264]}")" build_ffmpeg
# The hook's text, not its path, is part of the key: every clone shares the result.
run_stage opencv "$(key_of "${pinned[opencv]}" "${opencv_flags[@]}" "$(cat "$here/opencv-hooks/"*.cmake)" \
  "${result[libjpeg-turbo]}" "${result[libpng]}" "${result[libtiff]}" "${result[ffmpeg]}")" build_opencv
run_stage qt "$(key_of "${pinned[qtbase-opensource-src]}" "${pinned[qtsvg-opensource-src]}" \
  "${qt_flags[@]}" "${qt_modules[@]}" "${qt_plugins[@]}")" build_qt
run_stage qt-jpeg "$(key_of "${result[qt]}" imageformats/jpeg)" build_qt_jpeg
run_stage qt-network "$(key_of "${result[qt]}" network)" build_qt_network

# What the Windows build of Vornel needs to find them.
prefixes="$cache/prefixes.cmake"
{
  echo "# Made by windows/build-libraries.sh: where each cross-built library is."
  echo "set(VORNEL_WINDOWS_QT \"${result[qt]}\")"
  echo "set(VORNEL_WINDOWS_QT_JPEG \"${result[qt-jpeg]}\")"
  echo "set(VORNEL_WINDOWS_QT_NETWORK \"${result[qt-network]}\")"
  echo "# Qt looks for its modules only beside its own configuration; this one is elsewhere."
  echo "set(Qt5Network_DIR \"${result[qt-network]}/lib/cmake/Qt5Network\")"
  echo "set(VORNEL_WINDOWS_OPENCV \"${result[opencv]}\")"
  echo "set(VORNEL_WINDOWS_FFMPEG \"${result[ffmpeg]}\")"
  echo "set(VORNEL_WINDOWS_LICENSES \"${result[qt]}/licenses;${result[opencv]}/licenses;${result[ffmpeg]}/licenses;${result[libjpeg-turbo]}/licenses;${result[libpng]}/licenses;${result[libtiff]}/licenses\")"
} > "$prefixes.new"
mv "$prefixes.new" "$prefixes"
printf '%s\n' "$prefixes"
