#!/usr/bin/env bash
# Makes the .deb from an already built tree, as make-package.sh does from scratch,
# and checks it as Debian's tools would; then a plain install into a staging folder.
# Usage: check_package.sh BUILD_DIR VERSION APPSTREAM_ID
set -euo pipefail

build=$1 version=$2 appstream_id=$3
work=$(mktemp -d /tmp/vornel-package-XXXXXX)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs a checker; its complaints, on either stream, or its exit status are a failure.
quiet_check() {
  local what=$1
  shift
  local output
  if ! output=$("$@" 2>&1) || [ -n "$output" ]; then
    fail "$what:"$'\n'"$output"
  fi
}

# Exactly these files, and no test, benchmark or demo maker.
expected_files() {
  local prefix=$1
  printf '%s\n' \
    "$prefix/bin/vornel" \
    "$prefix/share/applications/vornel.desktop" \
    "$prefix/share/doc/vornel/changelog.gz" \
    "$prefix/share/doc/vornel/copyright" \
    "$prefix/share/icons/hicolor/scalable/apps/vornel.svg" \
    "$prefix/share/man/man1/vornel.1.gz" \
    "$prefix/share/metainfo/$appstream_id.metainfo.xml"
}

# --- The package, from this build's binaries ---
cpack_log=$work/cpack.log
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" > "$cpack_log" 2>&1; then
  cat "$cpack_log" >&2
  echo "FAIL: cpack could not make the package" >&2
  exit 1
fi
deb=$work/out/vornel_${version}_$(dpkg --print-architecture).deb
if [ ! -f "$deb" ]; then
  echo "FAIL: no $(basename "$deb"); cpack made:" >&2
  ls "$work/out" >&2
  exit 1
fi

listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' <<< "$listing" | sort)
[ "$files" = "$(expected_files /usr | sort)" ] ||
  fail "the package's files:"$'\n'"$files"$'\n'"expected:"$'\n'"$(expected_files /usr | sort)"
# Owner and mode of every entry: root's, 0755 for the program and folders, 0644 for the rest.
while read -r mode owner _ _ _ path _; do
  case $mode in
    d*) want=drwxr-xr-x ;;
    *) if [ "$path" = ./usr/bin/vornel ]; then want=-rwxr-xr-x; else want=-rw-r--r--; fi ;;
  esac
  [ "$mode" = "$want" ] && [ "$owner" = root/root ] || fail "$path is $mode $owner, not $want root/root"
done <<< "$listing"

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version $(dpkg-deb -f "$deb" Version), not $version"
[ "$(dpkg-deb -f "$deb" Section)" = video ] || fail "section $(dpkg-deb -f "$deb" Section), not video"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libopencv-videoio libqt5widgets5 libqt5svg5 libavcodec libavformat libswscale libavutil; do
  grep -q "$library" <<< "$depends" || fail "Depends lacks $library: $depends"
done
# The preview is the program's own Qt window: OpenCV's window library is no dependency.
! grep -q libopencv-highgui <<< "$depends" || fail "Depends names libopencv-highgui: $depends"
! grep -q -- '-dev\b' <<< "$depends" || fail "Depends names a -dev package: $depends"

dpkg-deb -x "$deb" "$work/root"
file -b "$work/root/usr/bin/vornel" | grep -q ', stripped' || fail "the program is not stripped"
quiet_check "desktop-file-validate" desktop-file-validate "$work/root/usr/share/applications/vornel.desktop"
grep -qx 'Exec=vornel --window %F' "$work/root/usr/share/applications/vornel.desktop" ||
  fail "the menu entry does not open the window on the movies it is given"
appstream_log=$work/appstream.log
appstreamcli validate --no-net "$work/root/usr/share/metainfo/$appstream_id.metainfo.xml" > "$appstream_log" 2>&1 ||
  fail "appstreamcli validate:"$'\n'"$(cat "$appstream_log")"
grep -q "<release version=\"$version\"" "$work/root/usr/share/metainfo/$appstream_id.metainfo.xml" ||
  fail "the AppStream metadata has no release $version"
zcat "$work/root/usr/share/doc/vornel/changelog.gz" | head -n 1 | grep -q "^vornel ($version) " ||
  fail "the changelog's latest entry is not $version"
man_warnings=$(man --warnings -l "$work/root/usr/share/man/man1/vornel.1.gz" 2>&1 > /dev/null) || true
[ -z "$man_warnings" ] || fail "man --warnings:"$'\n'"$man_warnings"
# Lintian is the slow part (about ten seconds); its warnings are left to the reader.
lintian_log=$work/lintian.log
lintian --fail-on error "$deb" > "$lintian_log" 2>&1 || fail "lintian:"$'\n'"$(cat "$lintian_log")"

# --- A plain install elsewhere: the prefix and DESTDIR both honoured ---
DESTDIR=$work/staged cmake --install "$build" --prefix /opt/vornel > /dev/null
staged=$(cd "$work/staged" && find . ! -type d | sed 's/^\.//' | sort)
[ "$staged" = "$(expected_files /opt/vornel | sort)" ] ||
  fail "cmake --install put:"$'\n'"$staged"

if [ "$failures" -ne 0 ]; then
  echo "$failures packaging check(s) failed" >&2
  exit 1
fi
echo "$(basename "$deb"): contents, desktop entry, AppStream metadata, man page and lintian all pass"
