#!/usr/bin/env bash
# Makes Vornel's Debian package from this folder: installs what is needed, builds a
# Release without tests into build-package/, and prints the path of the .deb. The
# path is all that goes to standard output (deb=$(./make-package.sh)); the rest,
# on standard error.
set -euo pipefail
cd "$(dirname "$0")"

./install-deps.sh >&2

# Built with the hardening flags Debian builds its own packages with.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORNEL_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" > /dev/null
cmake --build build-package >&2

cd build-package
if ! cpack -G DEB > cpack.log 2>&1; then
  cat cpack.log >&2
  exit 1
fi
# CPack names the package as Debian does, vornel_VERSION_ARCH.deb, and says where it put it.
sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' cpack.log
