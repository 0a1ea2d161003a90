#!/usr/bin/env bash
# Tests the Windows program under Wine, from its zip as a user unpacks it, against
# the Linux program built from the same sources: the same progress lines, the same
# video frames and the same still image; Windows names and paths; outputs that
# appear whole or not at all; the windows; and the installer.
#
#   windows/test-wine.sh BUILD_FOLDER   (the Windows build; the Linux one is build/)
set -uo pipefail
cd "$(dirname "$0")/.."
exec < /dev/null  # nothing here reads standard input; CI gives none
windows_build=$(cd "$1" && pwd)
linux_build=$PWD/build
work=$windows_build/wine-tests
passed=0
failed=0

pass() { echo "  ok    $1"; passed=$((passed + 1)); }
fail() { echo "  FAIL  $1${2:+: $2}"; failed=$((failed + 1)); }
check() {  # check NAME COMMAND...: passes when the command succeeds
  local name=$1
  shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}

# --- Set-up: the Linux build to compare with, the zip unpacked, a Wine of our own ---
cmake -S . -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$linux_build" --target vornel make_demo_movie > /dev/null
rm -rf "$work"
mkdir -p "$work/movies"
zip=$(ls "$windows_build"/vornel-*-win64.zip)
unzip -q "$zip" -d "$work"
program_folder=$(ls -d "$work"/vornel-*-win64)
# The console program runs what a shell types; the desktop program the windows.
program=$program_folder/vornel.com
desktop_program=$program_folder/vornel.exe

export WINEPREFIX=$work/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8  # Wine reads the command line's names as UTF-8
unset DISPLAY
wineboot --init > /dev/null 2>&1
wineserver --wait
# Without an X display Wine's windows go to its null driver: they exist, unseen,
# as on a Windows machine nobody looks at.
wine_graphics() {
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d "$1" /f > /dev/null 2>&1
  wineserver --wait
}
wine_graphics null

# The PIDs of this test's own Wine processes whose command line matches PATTERN: those
# of its own prefix, never another's run of the same program on this machine (another
# checkout's tests, a user's own).
our_wine_pids() {  # our_wine_pids PATTERN
  local pid
  for pid in $(pgrep -f "$1"); do
    tr '\0' '\n' < "/proc/$pid/environ" 2> /dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"
  done
}

# Wine sees the whole Linux tree as drive Z:, with backslashes.
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

# Runs the Windows program headless on ARGS; stdout without Windows' CR, stderr apart.
run_windows() {  # run_windows OUT_PREFIX ARGS...
  local out=$1
  shift
  timeout 300 wine "$program" "$@" > "$out.stdout" 2> "$out.stderr"
  local status=$?
  # Wine's own server may drop a client now and then ("wine client error: recvmsg"):
  # that is Wine's failure, not the program's, and the run is made again once.
  if [ $status -ne 0 ] && grep -q '^wine client error' "$out.stderr"; then
    timeout 300 wine "$program" "$@" > "$out.stdout" 2> "$out.stderr"
    status=$?
  fi
  sed -i 's/\r$//' "$out.stdout" "$out.stderr"
  return $status
}

screenshot() { ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -i "$DISPLAY" -frames:v 1 "$1"; }
frames_of() { ffmpeg -v error -i "$1" -map 0:v -f framemd5 - | grep -v '^#'; }
pixels_of() { ffmpeg -v error -i "$1" -f md5 -; }

echo "wine-tests: the DLLs"
# Every DLL the program and its libraries import is beside it, or is Windows' own.
missing_dlls() {
  local carried imported
  carried=$(find "$program_folder" -iname '*.dll' -printf '%f\n' | tr 'A-Z' 'a-z' | sort -u)
  imported=$(find "$program_folder" \( -iname '*.dll' -o -iname '*.exe' \) -exec x86_64-w64-mingw32-objdump -p {} \; \
             | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  comm -23 <(echo "$imported") <(echo "$carried") \
    | grep -vE '^(kernel32|user32|gdi32|shell32|ole32|oleaut32|advapi32|comdlg32|winmm|ws2_32|imm32|uxtheme|dwmapi|version|netapi32|userenv|mpr|secur32|bcrypt|crypt32|shlwapi|comctl32|msvcrt|wtsapi32|setupapi|winspool\.drv|dnsapi|iphlpapi|d3d9|d3d11|dxgi|dwrite|mfplat|api-ms-.*)\.dll$'
}
missing=$(missing_dlls)
if [ -z "$missing" ]; then pass "every imported DLL is in the folder or is Windows' own"; else fail "DLLs not carried" "$missing"; fi
subsystem_of() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^Subsystem.*(\(.*\))$/\1/p'; }
check "vornel.exe is a desktop program: no console window opens for it" test "$(subsystem_of "$desktop_program")" = "Windows GUI"
check "vornel.com is a console program, for shells" test "$(subsystem_of "$program")" = "Windows CUI"
check "licences of the libraries carried" test -f "$program_folder/licenses/ffmpeg.txt" -a -f "$program_folder/licenses/opencv.txt" \
  -a -f "$program_folder/licenses/qtbase.txt" -a -f "$program_folder/licenses/gcc-runtime.txt" \
  -a -f "$program_folder/licenses/ffmpeg-GPLv2.txt" -a -f "$program_folder/licenses/x264-GPLv2.txt" \
  -a -f "$program_folder/licenses/libtiff.txt"

echo "wine-tests: H.264 in MP4 through the FFmpeg carried"
# A small program of the test's own, linked to the zip's FFmpeg DLLs, opens the libx264
# encoder and writes an MP4 with +faststart; Linux's ffprobe reads it back.
prefixes=$(sed -n 's/^VORNEL_WINDOWS_PREFIXES:[A-Z]*=//p' "$windows_build/CMakeCache.txt")
ffmpeg_prefix=$(sed -n 's/^set(VORNEL_WINDOWS_FFMPEG "\(.*\)")$/\1/p' "$prefixes")
cat > "$work/encode_h264.c" <<'ENCODE'
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
static int drain(AVCodecContext *codec, AVFormatContext *format, AVPacket *packet)
{
    int err;
    while ((err = avcodec_receive_packet(codec, packet)) == 0) {
        packet->duration = 1;  // without it the last frame falls outside the MP4's edit list
        av_packet_rescale_ts(packet, codec->time_base, format->streams[0]->time_base);
        if ((err = av_interleaved_write_frame(format, packet)) < 0)
            return err;
    }
    return err == AVERROR(EAGAIN) || err == AVERROR_EOF ? 0 : err;
}
int main(int argc, char **argv)
{
    const AVCodec *encoder = avcodec_find_encoder_by_name("libx264");
    AVFormatContext *format = NULL;
    if (argc != 2 || !encoder || avformat_alloc_output_context2(&format, NULL, "mp4", argv[1]) < 0)
        return 1;
    AVStream *stream = avformat_new_stream(format, NULL);
    AVCodecContext *codec = avcodec_alloc_context3(encoder);
    codec->width = 64;
    codec->height = 48;
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    codec->time_base = (AVRational){1, 25};
    codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary *options = NULL;
    av_dict_set(&options, "movflags", "+faststart", 0);
    if (avcodec_open2(codec, encoder, NULL) < 0 || avcodec_parameters_from_context(stream->codecpar, codec) < 0
        || avio_open(&format->pb, argv[1], AVIO_FLAG_WRITE) < 0 || avformat_write_header(format, &options) < 0)
        return 1;
    AVFrame *frame = av_frame_alloc();
    AVPacket *packet = av_packet_alloc();
    frame->format = codec->pix_fmt;
    frame->width = codec->width;
    frame->height = codec->height;
    if (av_frame_get_buffer(frame, 0) < 0)
        return 1;
    for (int i = 0; i < 10; i++) {
        if (av_frame_make_writable(frame) < 0)
            return 1;
        for (int p = 0; p < 3; p++)
            for (int y = 0; y < (p ? 24 : 48); y++)
                for (int x = 0; x < (p ? 32 : 64); x++)
                    frame->data[p][y * frame->linesize[p] + x] = (unsigned char)(x * 3 + y * 2 + i * 7 + p * 40);
        frame->pts = i;
        if (avcodec_send_frame(codec, frame) < 0 || drain(codec, format, packet) < 0)
            return 1;
    }
    if (avcodec_send_frame(codec, NULL) < 0 || drain(codec, format, packet) < 0 || av_write_trailer(format) < 0
        || avio_closep(&format->pb) < 0)
        return 1;
    return 0;
}
ENCODE
# GNU ld links to the DLLs themselves: the test runs the very files the zip carries.
if x86_64-w64-mingw32-gcc -std=c11 -O1 -I"$ffmpeg_prefix/include" -o "$work/encode_h264.exe" "$work/encode_h264.c" \
     "$program_folder"/avformat-*.dll "$program_folder"/avcodec-*.dll "$program_folder"/avutil-*.dll 2> "$work/encode_h264.build"; then
  rm -f "$work/h264-check.mp4"
  WINEPATH=$(windows_path "$program_folder") timeout 120 wine "$work/encode_h264.exe" \
    "$(windows_path "$work/h264-check.mp4")" > /dev/null 2> "$work/encode_h264.stderr"
  status=$?
  if [ $status -eq 0 ] && [ -s "$work/h264-check.mp4" ]; then
    pass "libx264 writes an MP4 through the DLLs carried"
    check "that MP4 holds every frame in H.264, yuv420p" test "$(ffprobe -v error -count_frames \
      -show_entries stream=codec_name,pix_fmt,nb_read_frames -of csv=p=0 "$work/h264-check.mp4")" = "h264,yuv420p,10"
    # +faststart: the index (moov) comes before the frames' data (mdat).
    check "that MP4's index comes before its frames" test "$(ffprobe -v trace "$work/h264-check.mp4" 2>&1 \
      | sed -n "s/.*type:'\(moov\|mdat\)' parent:'root'.*/\1/p" | paste -sd' ')" = "moov mdat"
  else
    fail "libx264 writes an MP4 through the DLLs carried" "exit status $status $(tail -n 2 "$work/encode_h264.stderr")"
  fi
else
  fail "a program built against the FFmpeg carried" "$(tail -n 5 "$work/encode_h264.build")"
fi

echo "wine-tests: the same outputs as on Linux"
"$linux_build/demo/make_demo_movie" "$work/movies/demo.mp4" > /dev/null
ffmpeg -v error -f lavfi -i "testsrc2=size=320x240:rate=25:duration=3" -c:v libx264 -pix_fmt yuv420p "$work/movies/h264.mp4"
ffmpeg -v error -f lavfi -i "testsrc2=size=176x144:rate=15:duration=3" -c:v mjpeg -q:v 3 "$work/movies/mjpeg.avi"
ffmpeg -v error -f lavfi -i "testsrc=size=240x180:rate=30:duration=2" -c:v mpeg4 -q:v 2 "$work/movies/mpeg4.mov"
for movie in demo.mp4 h264.mp4 mjpeg.avi mpeg4.mov; do
  name=${movie%.*}
  mkdir -p "$work/linux/$name" "$work/windows/$name"
  cp "$work/movies/$movie" "$work/linux/$name/"
  cp "$work/movies/$movie" "$work/windows/$name/"
  "$linux_build/app/vornel" "$work/linux/$name/$movie" > "$work/linux/$name.stdout" 2> /dev/null
  linux_status=$?
  run_windows "$work/windows/$name" "$(windows_path "$work/windows/$name/$movie")"
  windows_status=$?
  linux_video=$work/linux/$name/${name}_vornel.mov windows_video=$work/windows/$name/${name}_vornel.mov
  if [ $linux_status -ne 0 ] || [ $windows_status -ne 0 ]; then
    fail "$movie: both programs succeed" "Linux $linux_status, Windows $windows_status: $(cat "$work/windows/$name.stderr")"
    continue
  fi
  check "$movie: the same progress lines" cmp -s "$work/linux/$name.stdout" "$work/windows/$name.stdout"
  check "$movie: the same video frames" cmp -s <(frames_of "$linux_video") <(frames_of "$windows_video")
  check "$movie: the same still image" cmp -s <(pixels_of "${linux_video%.mov}.jpg") <(pixels_of "${windows_video%.mov}.jpg")
  check "$movie: a summary on stderr naming the video" grep -q "vornel: wrote .*${name}_vornel.mov" "$work/windows/$name.stderr"
done

echo "wine-tests: vornel --mp4, the trail video as H.264 in an MP4, beside Linux's"
# The same x264 on both sides, on eight frame threads whatever the machine: the same
# decoded frames. Its index before its frames, as a browser needs.
for movie in demo.mp4 mpeg4.mov; do
  name=${movie%.*}
  folder=$work/mp4
  mkdir -p "$folder/linux" "$folder/windows"
  cp "$work/movies/$movie" "$folder/linux/"
  cp "$work/movies/$movie" "$folder/windows/"
  "$linux_build/app/vornel" --mp4 "$folder/linux/$movie" > "$folder/$name.linux.stdout" 2> /dev/null
  linux_status=$?
  run_windows "$folder/$name.windows" --mp4 "$(windows_path "$folder/windows/$movie")"
  windows_status=$?
  linux_video=$folder/linux/${name}_vornel.mp4 windows_video=$folder/windows/${name}_vornel.mp4
  if [ $linux_status -ne 0 ] || [ $windows_status -ne 0 ]; then
    fail "--mp4 $movie: both programs succeed" "Linux $linux_status, Windows $windows_status: $(cat "$folder/$name.windows.stderr")"
    continue
  fi
  check "--mp4 $movie: the MP4 in place of the .mov" test -s "$windows_video" -a ! -e "$folder/windows/${name}_vornel.mov"
  check "--mp4 $movie: the same progress lines as Linux's and as a run without --mp4" \
    sh -c "cmp -s '$folder/$name.linux.stdout' '$folder/$name.windows.stdout' && cmp -s '$folder/$name.windows.stdout' '$work/windows/$name.stdout'"
  check "--mp4 $movie: H.264, yuv420p, a frame a progress line" test "$(ffprobe -v error -count_frames \
    -show_entries stream=codec_name,pix_fmt,nb_read_frames -of csv=p=0 "$windows_video")" \
    = "h264,yuv420p,$(wc -l < "$folder/$name.windows.stdout")"
  check "--mp4 $movie: its index before its frames" test "$(ffprobe -v trace "$windows_video" 2>&1 \
    | sed -n "s/.*type:'\(moov\|mdat\)' parent:'root'.*/\1/p" | paste -sd' ')" = "moov mdat"
  check "--mp4 $movie: the same video frames as Linux's" cmp -s <(frames_of "$linux_video") <(frames_of "$windows_video")
  check "--mp4 $movie: a summary on stderr naming the MP4" grep -q "vornel: wrote .*${name}_vornel.mp4" "$folder/$name.windows.stderr"
done

echo "wine-tests: a folder of photos, as on Linux"
# A time-lapse of 30 photos, JPEG and PNG in turn, named so that plain order (IMG_10
# before IMG_2) is not the natural one, beside a text file, in a folder whose name is
# not ASCII. Run by vornel.com on its drive-letter path, then again with a closing
# backslash: Linux's progress lines, frames and still image, beside the folder.
parent=$work/photos
photos="$parent/Nächte über Ñandú"
mkdir -p "$parent/frames" "$photos"
ffmpeg -v error -f lavfi -i "testsrc2=size=320x240:rate=30" -frames:v 30 -start_number 1 "$parent/frames/%d.png"
for i in $(seq 30); do
  if [ $((i % 2)) -eq 0 ]; then
    ffmpeg -v error -i "$parent/frames/$i.png" -q:v 2 "$photos/IMG_$i.JPG"
  else
    cp "$parent/frames/$i.png" "$photos/IMG_$i.png"
  fi
done
echo "taken from the roof" > "$photos/notes.txt"
contents=$(ls -l --time-style=+%s.%N "$photos" | md5sum)
mkdir -p "$parent/linux"
cp -r "$photos" "$parent/linux/"
"$linux_build/app/vornel" "$parent/linux/Nächte über Ñandú" > "$parent/linux.stdout" 2> "$parent/linux.stderr"
linux_status=$?
linux_video="$parent/linux/Nächte über Ñandú_vornel.mov"
video="$parent/Nächte über Ñandú_vornel.mov"
for given in "$(windows_path "$photos")" "$(windows_path "$photos")\\"; do
  rm -f "$video" "${video%.mov}.jpg"
  how="photos in $given"
  run_windows "$parent/windows" "$given"
  windows_status=$?
  if [ $linux_status -ne 0 ] || [ $windows_status -ne 0 ]; then
    fail "$how: both programs succeed" "Linux $linux_status, Windows $windows_status: $(head -c 300 "$parent/windows.stderr")"
    continue
  fi
  check "$how: the same progress lines as Linux's ($(wc -l < "$parent/linux.stdout") kept)" \
    sh -c "test -s '$parent/linux.stdout' && cmp -s '$parent/linux.stdout' '$parent/windows.stdout'"
  check "$how: a trail video at 30 fps, a frame a progress line" test "$(ffprobe -v error -count_frames \
    -show_entries stream=r_frame_rate,nb_read_frames -of csv=p=0 "$video")" = "30/1,$(wc -l < "$parent/windows.stdout")"
  check "$how: the same trail video frames as Linux's" cmp -s <(frames_of "$linux_video") <(frames_of "$video")
  check "$how: the same still image beside the folder" cmp -s <(pixels_of "${linux_video%.mov}.jpg") <(pixels_of "${video%.mov}.jpg")
  check "$how: nothing written inside the folder" test "$(ls -l --time-style=+%s.%N "$photos" | md5sum)" = "$contents"
  check "$how: no warning, and the summary names the video beside the folder" sh -c "test \$(wc -l < '$parent/windows.stderr') -eq 1 \
    && grep -qF 'vornel: wrote $(windows_path "$parent")/Nächte über Ñandú_vornel.mov' '$parent/windows.stderr'"
done

# TIFF as well, through the libtiff carried: the same photos as TIFFs, uncompressed,
# PackBits, LZW and Deflate (zlib) in turn, give the same frames as on Linux. A
# Windows program that reads none, or skips some, fails here.
tiffs=$parent/tiffs
mkdir -p "$tiffs/linux/photos" "$tiffs/windows/photos"
tiff_compressions=(raw packbits lzw deflate)
for i in $(seq 30); do
  ffmpeg -v error -i "$parent/frames/$i.png" -c:v tiff -compression_algo "${tiff_compressions[$((i % 4))]}" \
    "$tiffs/linux/photos/IMG_$i.tif"
done
cp "$tiffs"/linux/photos/* "$tiffs/windows/photos/"
"$linux_build/app/vornel" "$tiffs/linux/photos" > "$tiffs/linux.stdout" 2> /dev/null
linux_status=$?
run_windows "$tiffs/windows" "$(windows_path "$tiffs/windows/photos")"
windows_status=$?
if [ $linux_status -eq 0 ] && [ $windows_status -eq 0 ]; then
  check "TIFF photos of four compressions: the same progress lines as Linux's ($(wc -l < "$tiffs/linux.stdout") kept)" \
    sh -c "test -s '$tiffs/linux.stdout' && cmp -s '$tiffs/linux.stdout' '$tiffs/windows.stdout'"
  check "TIFF photos: the same trail video frames as Linux's" \
    cmp -s <(frames_of "$tiffs/linux/photos_vornel.mov") <(frames_of "$tiffs/windows/photos_vornel.mov")
  check "TIFF photos: none skipped, no warning" test "$(wc -l < "$tiffs/windows.stderr")" -eq 1
else
  fail "TIFF photos: both programs read them" \
    "Linux $linux_status, Windows $windows_status: $(head -c 300 "$tiffs/windows.stderr")"
fi

echo "wine-tests: every common container and codec that Linux reads"
# Each made from the same four seconds of the demo movie (long enough for its trails
# to keep frames) by Debian's ffmpeg, and run by both programs: the same progress
# lines, frames and still image. A pair the ffmpeg here cannot make is said and left out.
ffmpeg -v error -i "$work/movies/demo.mp4" -t 4 -vf "scale=352:288,fps=25" -c:v ffv1 "$work/movies/source.mkv"
format_pairs=(
  "xvid.avi|-c:v mpeg4 -vtag xvid -q:v 3"
  "divx3.avi|-c:v msmpeg4 -q:v 3"
  "msmpeg4v2.avi|-c:v msmpeg4v2 -q:v 3"
  "mjpeg.avi|-c:v mjpeg -q:v 3"
  "huffyuv.avi|-c:v huffyuv -pix_fmt yuv422p"
  "ffvhuff.avi|-c:v ffvhuff"
  "ffv1.avi|-c:v ffv1"
  "utvideo.avi|-c:v utvideo"
  "magicyuv.avi|-c:v magicyuv"
  "dv.avi|-c:v dvvideo -vf scale=720:576 -pix_fmt yuv420p"
  "cinepak.avi|-c:v cinepak"
  "msvideo1.avi|-c:v msvideo1"
  "raw.avi|-c:v rawvideo -pix_fmt bgr24"
  "wmv1.wmv|-c:v wmv1 -q:v 3"
  "wmv2.wmv|-c:v wmv2 -q:v 3"
  "flv1.flv|-c:v flv1 -q:v 3"
  "prores.mov|-c:v prores_ks"
  "qtrle.mov|-c:v qtrle"
  "png.mov|-c:v png"
  "photojpeg.mov|-c:v mjpeg -q:v 3"
  "h264.mkv|-c:v libx264"
  "vp8.webm|-c:v libvpx -b:v 1M"
  "vp9.webm|-c:v libvpx-vp9 -b:v 1M -deadline realtime -cpu-used 8"
  "av1.webm|-c:v libaom-av1 -cpu-used 8 -b:v 500k"
  "h264.mp4|-c:v libx264"
  "h264-10bit.mp4|-c:v libx264 -pix_fmt yuv420p10le"
  "h264-444.mp4|-c:v libx264 -pix_fmt yuv444p"
  "hevc.mp4|-c:v libx265 -tag:v hvc1 -x265-params log-level=error"
  "av1.mp4|-c:v libaom-av1 -cpu-used 8 -b:v 500k"
  "mpeg1.mpg|-c:v mpeg1video -q:v 3 -f mpeg"
  "mpeg2.mpg|-c:v mpeg2video -q:v 3 -f mpeg"
  "mpeg2.vob|-c:v mpeg2video -q:v 3 -f vob"
  "mpeg2.ts|-c:v mpeg2video -q:v 3 -f mpegts"
  "h263.3gp|-c:v h263 -q:v 3"
  "theora.ogv|-c:v libtheora -q:v 7"
  "mpeg4.mkv|-c:v mpeg4 -q:v 3"
)
for pair in "${format_pairs[@]}"; do
  movie=${pair%%|*}
  read -r -a encode <<< "${pair#*|}"
  name=format-${movie//./-}
  mkdir -p "$work/linux/$name" "$work/windows/$name"
  if ! ffmpeg -v error -i "$work/movies/source.mkv" -an "${encode[@]}" "$work/linux/$name/$movie" 2> "$work/$name.made"; then
    echo "  --    $movie: this ffmpeg cannot make it ($(head -c 200 "$work/$name.made"))"
    continue
  fi
  cp "$work/linux/$name/$movie" "$work/windows/$name/"
  stem=${movie%.*}
  "$linux_build/app/vornel" "$work/linux/$name/$movie" > "$work/linux/$name.stdout" 2> /dev/null
  linux_status=$?
  run_windows "$work/windows/$name" "$(windows_path "$work/windows/$name/$movie")"
  windows_status=$?
  if [ $linux_status -ne 0 ] || [ $windows_status -ne 0 ]; then
    fail "$movie: both programs read it" "Linux $linux_status, Windows $windows_status: $(head -c 300 "$work/windows/$name.stderr")"
    continue
  fi
  linux_video=$work/linux/$name/${stem}_vornel.mov windows_video=$work/windows/$name/${stem}_vornel.mov
  if [ -s "$work/linux/$name.stdout" ] && cmp -s "$work/linux/$name.stdout" "$work/windows/$name.stdout" \
     && cmp -s <(frames_of "$linux_video") <(frames_of "$windows_video") \
     && cmp -s <(pixels_of "${linux_video%.mov}.jpg") <(pixels_of "${windows_video%.mov}.jpg"); then
    pass "$movie: the same progress lines, frames and still image ($(wc -l < "$work/linux/$name.stdout") lines)"
  else
    fail "$movie: the same progress lines, frames and still image"
  fi
done

echo "wine-tests: Windows names and paths"
folder=$work/names
mkdir -p "$folder"
cp "$work/movies/mpeg4.mov" "$folder/Ñandú 動画.mov"
run_windows "$work/names-unicode" "$(windows_path "$folder/Ñandú 動画.mov")"
check "a non-ASCII name: both outputs beside the movie" test -s "$folder/Ñandú 動画_vornel.mov" -a -s "$folder/Ñandú 動画_vornel.jpg"
check "a non-ASCII name: the same frames" cmp -s <(frames_of "$folder/Ñandú 動画_vornel.mov") <(frames_of "$work/windows/mpeg4/mpeg4_vornel.mov")
check "a non-ASCII name: the summary names it whole" grep -q "Ñandú 動画_vornel.mov" "$work/names-unicode.stderr"
# Relative to the current folder, with forward slashes: Windows takes both.
mkdir -p "$folder/sub"
cp "$work/movies/mpeg4.mov" "$folder/sub/clip.mov"
(cd "$folder" && run_windows "$work/names-relative" sub/clip.mov)
check "a relative path with slashes: outputs beside the movie" test -s "$folder/sub/clip_vornel.mov" -a -s "$folder/sub/clip_vornel.jpg"
# The folder as given, backslashes and drive kept, then "/" and the name.
check "a drive-letter path: the summary names the outputs as the naming rule says" \
  grep -qF "$(windows_path "$folder")/Ñandú 動画_vornel.mov" "$work/names-unicode.stderr"

# Longer than the 260 characters of Windows' old limit: the program declares itself
# long-path aware, and every library it hands the name to must take it.
long=$folder/$(printf 'long folder %.0s' $(seq 10))/$(printf 'deeper still %.0s' $(seq 10))
mkdir -p "$long"
cp "$work/movies/mpeg4.mov" "$long/clip.mov"
run_windows "$work/names-long" "$(windows_path "$long/clip.mov")"
status=$?
check "a path of $(windows_path "$long/clip.mov" | wc -m) characters: the run succeeds" test $status -eq 0
check "a path longer than 260 characters: the same frames beside the movie" \
  cmp -s <(frames_of "$long/clip_vornel.mov") <(frames_of "$work/windows/mpeg4/mpeg4_vornel.mov")
check "a path longer than 260 characters: the still image beside the movie" test -n "$(pixels_of "$long/clip_vornel.jpg")"

echo "wine-tests: earlier outputs"
folder=$work/earlier
mkdir -p "$folder"
cp "$work/movies/mpeg4.mov" "$folder/clip.mov"
echo "an earlier video" > "$folder/clip_vornel.mov"
echo "an earlier image" > "$folder/clip_vornel.jpg"
run_windows "$work/earlier-replaced" "$(windows_path "$folder/clip.mov")"
check "an earlier output is replaced by a whole one" cmp -s <(frames_of "$folder/clip_vornel.mov") <(frames_of "$work/windows/mpeg4/mpeg4_vornel.mov")
# Another program holds the video open without sharing it: Windows refuses the
# rename, and the run fails with Windows' reason, leaving the earlier files as they were.
cat > "$work/hold_open.c" <<'HOLD'
#include <windows.h>
#include <stdio.h>
int wmain(int argc, wchar_t** argv)
{
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    printf("holding\n");
    fflush(stdout);
    Sleep(_wtoi(argv[2]) * 1000);
    return 0;
}
HOLD
x86_64-w64-mingw32-gcc -municode -O2 -o "$work/hold_open.exe" "$work/hold_open.c"
cp "$folder/clip_vornel.mov" "$folder/before.mov"
cp "$folder/clip_vornel.jpg" "$folder/before.jpg"
wine "$work/hold_open.exe" "$(windows_path "$folder/clip_vornel.mov")" 120 > "$work/hold.out" &
holder=$!
for _ in $(seq 50); do grep -q holding "$work/hold.out" 2>/dev/null && break; sleep 0.2; done
run_windows "$work/earlier-locked" "$(windows_path "$folder/clip.mov")"
status=$?
kill $holder 2>/dev/null
wineserver --wait 2>/dev/null || true
check "a video held open elsewhere: exit status 1" test $status -eq 1
check "a video held open elsewhere: one line naming it, with Windows' reason" \
  grep -q "clip_vornel.mov: cannot put it in place: .*" "$work/earlier-locked.stderr"
check "a video held open elsewhere: the earlier video is untouched" cmp -s "$folder/before.mov" "$folder/clip_vornel.mov"
leftovers=$(find "$folder" -name '.clip_vornel*')
check "a video held open elsewhere: no temporary is left" test -z "$leftovers"
echo "        (the message: $(cat "$work/earlier-locked.stderr"))"

echo "wine-tests: typed in cmd"
# cmd finds vornel.com for a typed `vornel` (.COM before .EXE) and waits for it.
folder=$work/typed
mkdir -p "$folder"
cp "$work/movies/demo.mp4" "$folder/typed.mp4"
(cd "$program_folder" && timeout 300 wine cmd /c "vornel $(windows_path "$folder/typed.mp4")") > "$folder/stdout" 2> "$folder/stderr" &
runner=$!
ran_console=false
for _ in $(seq 100); do
  # Wine maps the program's file into its process, whatever name cmd was given.
  grep -qsF "$program_folder/vornel.com" /proc/[0-9]*/maps && { ran_console=true; break; }
  kill -0 $runner 2> /dev/null || break
  sleep 0.1
done
wait $runner
status=$?
sed -i 's/\r$//' "$folder/stdout"
check "typed in cmd: \`vornel\` runs vornel.com" $ran_console
check "typed in cmd: the run is over when cmd returns, with its progress lines" \
  sh -c "test $status -eq 0 && cmp -s '$folder/stdout' '$work/windows/demo.stdout' && test -s '$folder/typed_vornel.jpg'"

echo "wine-tests: failures"
ffmpeg -v error -f lavfi -i "testsrc=size=64x48:rate=10:duration=1" -frames:v 10 -c:v mpeg4 "$work/movies/short.mp4"
run_windows "$work/short" "$(windows_path "$work/movies/short.mp4")"
status=$?
check "a movie of 10 frames: exit status 1" test $status -eq 1
check "a movie of 10 frames: the reason, with the number" grep -q "only 10 frames" "$work/short.stderr"
# A name that begins with "-" and is not ASCII: the movie is found as such, and the
# failure carries no hint that the name was taken for an option.
mkdir -p "$work/dash"
cp "$work/movies/short.mp4" "$work/dash/-Ñandú.mp4"
(cd "$work/dash" && run_windows "$work/dash-short" "-Ñandú.mp4")
status=$?
check "a short movie named -Ñandú.mp4: exit status 1, its reason and no hint of an option" \
  sh -c "test $status -eq 1 && grep -q 'only 10 frames' '$work/dash-short.stderr' && ! grep -q 'taken as a movie' '$work/dash-short.stderr'"
run_windows "$work/absent" "$(windows_path "$work/movies/absent.mp4")"
status=$?
check "no such movie: ERROR on stdout, exit status 1 and a message" \
  test $status -eq 1 -a "$(cat "$work/absent.stdout")" = "ERROR" 
check "no such movie: the message says so" grep -q "absent.mp4: no such file" "$work/absent.stderr"

echo "wine-tests: Windows' own words"
# The program's one source of the system's reasons, built on its own and asked under
# Wine: a message's inserts filled, never "%1"; C library and std::filesystem errors
# in the words Windows has for them, not the C library's ("Permission denied").
cat > "$work/words.cpp" <<'WORDS'
#include "platform.hpp"
#include <cerrno>
#include <cstdio>
#include <windows.h>
int main()
{
    std::printf("%s\n", windows_error_text(ERROR_BAD_EXE_FORMAT, "its program").c_str());
    std::printf("%s\n", windows_error_text(ERROR_ACCESS_DENIED).c_str());
    std::printf("%s\n", error_text(EACCES).c_str());
    std::printf("%s\n", error_text(std::make_error_code(std::errc::permission_denied)).c_str());
    std::printf("%s\n", error_text(std::error_code(ERROR_ACCESS_DENIED, std::system_category())).c_str());
    std::printf("%s\n", windows_error_text(ERROR_FILE_NOT_FOUND).c_str());
    std::printf("%s\n", error_text(ENOENT).c_str());
    // Every system message of the common range, filled: none keeps an insert or a line end.
    for (unsigned long error = 1; error < 16000; ++error) {
        const std::string text = windows_error_text(error, "it");
        if (text.find_first_of("%\r\n") != std::string::npos)
            std::printf("unfilled %lu: %s\n", error, text.c_str());
    }
}
WORDS
if x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static -Iengine -o "$work/words.exe" "$work/words.cpp" \
     engine/platform_windows.cpp 2> "$work/words.build"; then
  mapfile -t words < <(timeout 120 wine "$work/words.exe" 2> /dev/null | tr -d '\r')
  echo "        (${words[0]:-?}; ${words[1]:-?})"
  filled=false
  [[ "${words[0]:-%1}" == *"its program"* && "${words[0]:-%1}" != *%* ]] && filled=true
  check "a system message's insert is filled" $filled
  check "errno EACCES is said as Windows says access denied" test -n "${words[1]:-}" -a "${words[2]:-}" = "${words[1]:-}"
  check "std::filesystem's errors are said as Windows says them" \
    test "${words[3]:-}" = "${words[1]:-}" -a "${words[4]:-}" = "${words[1]:-}"
  check "errno ENOENT is said as Windows says a file not found" test -n "${words[5]:-}" -a "${words[6]:-}" = "${words[5]:-}"
  check "no system message keeps an insert or a line end" \
    test -z "$(printf '%s\n' "${words[@]}" | grep '^unfilled')"
else
  fail "the system's words build" "$(head -n 3 "$work/words.build")"
fi

echo "wine-tests: damaged movies, as on Linux"
# Movies cut short, zeroed, with bytes changed, without video, of tiny sizes and of a
# size that changes: both programs, run from the movie's folder on its bare name, end
# with the same status, the same messages, as many kept frames and the same files.
# (Their pixels may differ where a decoder hides damage: its builds differ in their
# assembly, and a damaged block is guessed from its neighbours.)
folder=$work/damaged
mkdir -p "$folder/made"
ffmpeg -v error -f lavfi -i "testsrc=size=96x64:rate=20:duration=2" -f lavfi -i "sine=duration=2" \
  -c:v mpeg4 -q:v 4 -c:a pcm_s16le "$folder/made/sound.avi"
ffmpeg -v error -f lavfi -i "testsrc=size=96x64:rate=20:duration=2" -f lavfi -i "sine=duration=2" \
  -c:v mpeg4 -q:v 4 -c:a aac "$folder/made/sound.mp4"
ffmpeg -v error -f lavfi -i "sine=duration=1" -c:a aac "$folder/made/sound_only.mp4"
ffmpeg -v error -f lavfi -i "testsrc=size=96x64" -frames:v 1 -f image2 -c:v png "$folder/made/still_png.mp4"
for size in 1x1 2x2 5x7 4096x2; do
  ffmpeg -v error -f lavfi -i "testsrc=size=$size:rate=20:duration=2" -c:v ffv1 "$folder/made/$size.avi"
done
# Two pieces of different frame sizes, joined without decoding.
for size in 64x48 96x64; do
  ffmpeg -v error -f lavfi -i "testsrc=size=$size:rate=20:duration=1.2" -c:v ffv1 "$folder/piece-$size.mkv"
  echo "file '$folder/piece-$size.mkv'" >> "$folder/pieces.txt"
done
ffmpeg -v error -f concat -safe 0 -i "$folder/pieces.txt" -c copy "$folder/made/grows.mkv"
python3 - "$folder/made" <<'DAMAGE'
import random, sys, os
made = sys.argv[1]
def write(name, data):
    open(os.path.join(made, name), "wb").write(data)
for kind in ("avi", "mp4"):
    whole = open(os.path.join(made, "sound." + kind), "rb").read()
    for percent in (3, 20, 45, 75, 97):
        write(f"{kind}_cut_{percent}.{kind}", whole[:len(whole) * percent // 100])
    for percent in (1, 10, 50, 90):
        at = len(whole) * percent // 100
        write(f"{kind}_zeroed_{percent}.{kind}", whole[:at] + bytes(2048) + whole[at + 2048:])
    for seed in (1, 2, 3):
        changed = bytearray(whole)
        rng = random.Random(seed)
        for _ in range(16):
            changed[rng.randrange(len(changed))] = rng.randrange(256)
        write(f"{kind}_bytes_{seed}.{kind}", bytes(changed))
write("noise.avi", random.Random(5).randbytes(64 * 1024))
write("riff_header_only.avi", b"RIFF\xff\xff\xff\x7fAVI ")
DAMAGE
rm "$folder/made/sound.avi" "$folder/made/sound.mp4"
same_everywhere=0 differing=()
# Linux runs here without a display, and says so; Wine's windows go to its null driver.
no_display_note='^vornel: no display found; running without the preview window$'

for made in "$folder"/made/*; do
  movie=$(basename "$made")
  mkdir -p "$folder/linux/$movie" "$folder/windows/$movie"
  cp "$made" "$folder/linux/$movie/"
  cp "$made" "$folder/windows/$movie/"
  (cd "$folder/linux/$movie" && timeout 120 "$linux_build/app/vornel" "$movie" > ../"$movie.stdout" 2> ../"$movie.stderr")
  linux_status=$?
  (cd "$folder/windows/$movie" && run_windows ../"$movie" "$movie")
  windows_status=$?
  if [ $linux_status -eq $windows_status ] \
     && [ "$(wc -l < "$folder/linux/$movie.stdout")" -eq "$(wc -l < "$folder/windows/$movie.stdout")" ] \
     && cmp -s <(grep -v "$no_display_note" "$folder/linux/$movie.stderr") "$folder/windows/$movie.stderr" \
     && [ "$(ls "$folder/linux/$movie")" = "$(ls "$folder/windows/$movie")" ]; then
    same_everywhere=$((same_everywhere + 1))
  else
    differing+=("$movie (Linux $linux_status: $(head -c 160 "$folder/linux/$movie.stderr"); Windows $windows_status: $(head -c 160 "$folder/windows/$movie.stderr"))")
  fi
done
if [ ${#differing[@]} -eq 0 ]; then
  pass "$same_everywhere damaged movies: the same status, messages, kept frames and files as on Linux"
else
  fail "damaged movies that differ from Linux" "$(printf '\n        %s' "${differing[@]}")"
fi

echo "wine-tests: help, and cameras"
run_windows "$work/help" '/?'
check "/? is help, with the loops of cmd and PowerShell" sh -c "grep -q '^Usage: vornel MOVIE' '$work/help.stdout' && grep -qF 'for %m in (*.mp4) do vornel' '$work/help.stdout' && grep -q 'ForEach-Object' '$work/help.stdout'"
# The statuses as a Windows user meets them, whatever the lines' breaks.
check "/? names the statuses of Ctrl+C (130), Ctrl+Break (149) and a closed console (129)" \
  grep -qF '130 after Ctrl+C, 149 after Ctrl+Break, 129 when its console window was closed' <(tr '\n' ' ' < "$work/help.stdout")
check "OpenCV carries a camera back end (DirectShow)" grep -aq 'DirectShow: *YES' "$program_folder/libopencv_core460.dll"
"$linux_build/app/vornel" 0 > "$work/camera-linux.stdout" 2> "$work/camera-linux.stderr"
linux_status=$?
run_windows "$work/camera" 0
windows_status=$?
check "a camera that is not there: the status Linux gives" test $windows_status -eq $linux_status
check "a camera that is not there: ERROR and an empty line, as on Linux" cmp -s "$work/camera.stdout" "$work/camera-linux.stdout"
check "a camera that is not there: one line naming it" sh -c "test \$(wc -l < '$work/camera.stderr') -eq 1 && grep -q 'camera 0' '$work/camera.stderr'"

echo "wine-tests: Ctrl+C"
# Wine turns a SIGINT of its process into the console's Ctrl+C event.
folder=$work/interrupt
mkdir -p "$folder"
"$linux_build/demo/make_demo_movie" "$folder/long.mp4" 640 360 40 30 > /dev/null
wine "$program" "$(windows_path "$folder/long.mp4")" > "$folder/stdout" 2> "$folder/stderr" &
runner=$!
# A progress line means the outputs are open: from then on Ctrl+C finishes them.
for _ in $(seq 100); do [ -s "$folder/stdout" ] && break; sleep 0.2; done
# The runner is the Windows program itself (wine becomes it); signalled with any Windows
# child it may have of that name in this prefix.
mapfile -t children < <(our_wine_pids 'vornel\.com' | grep -vx "$runner")
kill -INT "$runner" "${children[@]}" 2> /dev/null || true
wait $runner
status=$?
sed -i 's/\r$//' "$folder/stdout" "$folder/stderr"
if [ -s "$folder/long_vornel.mov" ]; then
  check "Ctrl+C: the run ends early with exit status 130" test $status -eq 130
  check "Ctrl+C: the video holds every frame that a progress line reported" \
    test "$(frames_of "$folder/long_vornel.mov" | wc -l)" -eq "$(wc -l < "$folder/stdout")"
  check "Ctrl+C: the still image is whole" test -n "$(pixels_of "$folder/long_vornel.jpg")"
else
  echo "  note  Ctrl+C: Wine did not deliver a console event for SIGINT (status $status); not tested here"
fi

echo "wine-tests: windows on a display"
# A display number of Xvfb's own choice, free: a guessed one may be another run's, whose
# windows would then get this test's keys. -noreset: a server that resets when its last
# client leaves drops a program that connects meanwhile.
start_display() {
  rm -f "$work/xvfb-display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3> "$work/xvfb-display" > /dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do [ -s "$work/xvfb-display" ] && break; sleep 0.2; done
  export DISPLAY=:$(head -n 1 "$work/xvfb-display")
  for _ in $(seq 50); do xdotool getdisplaygeometry > /dev/null 2>&1 && break; sleep 0.2; done
  wine_graphics x11
}
stop_display() {
  kill $xvfb 2> /dev/null
  wait $xvfb 2> /dev/null
  unset DISPLAY
  wine_graphics null
}
start_display
# The first window whose title matches PATTERN, other than EXCEPT, within 30 s; or nothing.
wait_for_window() {  # wait_for_window PATTERN [EXCEPT]
  local found
  for _ in $(seq 150); do
    found=$(xdotool search --onlyvisible --name "$1" 2> /dev/null | grep -vx "${2:-none}" | head -n 1)
    [ -n "$found" ] && { echo "$found"; return; }
    sleep 0.2
  done
}
# How many pixels of WINDOW are dark on a new screenshot, saved as FILE.
dark_pixels() {  # dark_pixels WINDOW FILE
  local X Y WIDTH HEIGHT SCREEN
  screenshot "$2"
  eval "$(xdotool getwindowgeometry --shell "$1")"
  ffmpeg -v error -i "$2" -vf "crop=$WIDTH:$HEIGHT:$X:$Y,format=gray" -f rawvideo - \
    | python3 -c 'import sys; print(sum(1 for b in sys.stdin.buffer.read() if b < 40))'
}
# The preview appears, and Esc in it ends the run with both files whole.
folder=$work/preview
mkdir -p "$folder"
cp "$work/interrupt/long.mp4" "$folder/long.mp4"
wine "$program" "$(windows_path "$folder/long.mp4")" > "$folder/stdout" 2> "$folder/stderr" &
runner=$!
preview=$(wait_for_window '^append$')
check "the preview window appears" test -n "$preview"
if [ -n "$preview" ]; then
  # A few frames shown, for a screenshot worth looking at.
  for _ in $(seq 100); do [ "$(wc -l < "$folder/stdout")" -ge 10 ] && break; sleep 0.2; done
  screenshot "$work/preview.png"
  xdotool windowactivate --sync "$preview" key Escape 2> /dev/null || xdotool key --window "$preview" Escape
fi
for _ in $(seq 150); do kill -0 $runner 2> /dev/null || break; sleep 0.2; done
kill $runner 2> /dev/null
wait $runner
status=$?
sed -i 's/\r$//' "$folder/stdout" "$folder/stderr"
check "Esc in the preview: exit status 0" test $status -eq 0
check "Esc in the preview: the run says it stopped early" grep -q "stopped early" "$folder/stderr"
check "Esc in the preview: the video holds every frame that a progress line reported" \
  test "$(frames_of "$folder/long_vornel.mov" | wc -l)" -eq "$(wc -l < "$folder/stdout")"
check "Esc in the preview: the still image is whole" test -n "$(pixels_of "$folder/long_vornel.jpg")"
wineserver --wait 2>/dev/null || true

# The chooser: Ctrl+O opens the dialog, a typed path picks the movie, the run ends
# with both files beside it.
folder=$work/chooser
mkdir -p "$folder"
cp "$work/movies/mpeg4.mov" "$folder/picked.mov"
# Wine traces the programs the chooser starts (Show in folder's Explorer) to its stderr.
WINEDEBUG=-all,trace+process wine "$desktop_program" > "$folder/stdout" 2> "$folder/stderr" &
runner=$!
chooser=$(wait_for_window '^Vornel$')
check "the chooser window opens" test -n "$chooser"
if [ -n "$chooser" ]; then
  xdotool windowactivate --sync "$chooser" 2> /dev/null
  xdotool key --clearmodifiers ctrl+o
  dialog=$(wait_for_window 'Open|Choose|movie' "$chooser")
  check "its dialog opens" test -n "$dialog"
  xdotool windowactivate --sync "$dialog" 2> /dev/null
  xdotool type --delay 20 "$(windows_path "$folder/picked.mov")"
  xdotool key Return
  # The preview opens beside the chooser, whole on the screen, never over it.
  preview=$(wait_for_window '^append$' "$chooser")
  check "from the chooser the preview appears" test -n "$preview"
  if [ -n "$preview" ]; then
    # The window shows as it is made and is moved right after: looked at until it
    # stands beside the chooser, or the run ends it, or 5 s pass.
    for _ in $(seq 50); do
      placement=$( (xdotool getwindowgeometry --shell "$chooser"; xdotool getwindowgeometry --shell "$preview") \
                   2> /dev/null | grep -E '^(X|Y|WIDTH|HEIGHT)=' | cut -d= -f2 | paste -sd' ')
      read -r cx cy cw ch px py pw ph <<< "$placement"
      [ -n "${ph:-}" ] || break
      # Not over it, and next to it: across a gap of at most 40 pixels on one side.
      gap=$(python3 -c "print(max($cx - ($px + $pw), $px - ($cx + $cw), $cy - ($py + $ph), $py - ($cy + $ch)))")
      [ "$gap" -ge 0 ] && [ "$gap" -le 40 ] && break
      sleep 0.1
    done
    echo "        (chooser at ${cx:-?},${cy:-?} ${cw:-?}x${ch:-?}; preview at ${px:-?},${py:-?} ${pw:-?}x${ph:-?})"
    check "the preview stands whole on the screen" \
      test "${px:--1}" -ge 0 -a "${py:--1}" -ge 0 -a $((${px:-0} + ${pw:-9999})) -le 1280 -a $((${py:-0} + ${ph:-9999})) -le 1024
    check "the preview stands beside the chooser, not over it (${gap:-?} px apart)" test "${gap:--1}" -ge 0 -a "${gap:--1}" -le 40
  fi
  # The still image shows under the status line once the run is over: far more dark
  # pixels than the text alone has (about 2,300).
  dark=0
  for _ in $(seq 60); do
    [ -s "$folder/picked_vornel.jpg" ] && dark=$(dark_pixels "$chooser" "$work/chooser.png")
    [ "$dark" -gt 10000 ] && break
    sleep 0.5
  done
  check "the chooser shows the still image after the run" test "$dark" -gt 10000
  # The status line names the video in Windows' own form (the dialog gives Qt's
  # "Z:/..."): read as a person would take it, clicked, selected whole and copied.
  eval "$(xdotool getwindowgeometry --shell "$chooser")"
  screenshot "$work/chooser-status.png"
  status_y=$(ffmpeg -v error -i "$work/chooser-status.png" -vf "crop=$WIDTH:$HEIGHT:$X:$Y,format=gray" -f rawvideo - \
             | python3 -c '
import sys
w = int(sys.argv[1]); d = sys.stdin.buffer.read(); h = len(d) // w
dark = lambda y: any(d[y * w + x] < 100 for x in range(w))
button = [y for y in range(h) if sum(1 for x in range(w) if d[y * w + x] == 153) > w // 2]  # its flat grey
y = button[-1] + 1 if button else h
while y < h and dark(y): y += 1      # the button frame
while y < h and not dark(y): y += 1  # the gap above the status line
print(y + 4 if y < h else "")' "$WIDTH")
  copied=
  if [ -n "$status_y" ]; then
    xdotool mousemove $((X + WIDTH / 2)) $((Y + status_y)) click 1
    xdotool key --clearmodifiers ctrl+a
    xdotool key --clearmodifiers ctrl+c
    for _ in $(seq 50); do
      copied=$(xclip -o -selection clipboard 2> /dev/null | tr -d '\r')
      [ -n "$copied" ] && break
      sleep 0.1
    done
  fi
  echo "        (the status line, copied: $(echo "$copied" | paste -sd'|'))"
  check "the status line names the video as Windows writes it" \
    test "$copied" = "Generated"$'\n'"$(windows_path "$folder")/picked_vornel.mov"
  check "the picked movie's outputs appear, the same as from the command line" \
    cmp -s <(frames_of "$folder/picked_vornel.mov") <(frames_of "$work/windows/mpeg4/mpeg4_vornel.mov")

  # The trail at any moment: a click on the chart shows that kept frame in place of the
  # still image, the keys step through them, and "Save this still" (Ctrl+S) writes the
  # frame shown beside the run's own files, which stay as they were.
  run_files=$(md5sum "$folder"/picked_vornel.*)
  eval "$(xdotool getwindowgeometry --shell "$chooser")"
  screenshot "$work/moments-before.png"
  # The chart's kept mark is a bar of its own green under the plot: where to click.
  read -r mark_x0 mark_x1 mark_y image_y <<< "$(ffmpeg -v error -i "$work/moments-before.png" \
      -vf "crop=$WIDTH:$HEIGHT:$X:$Y" -f rawvideo -pix_fmt rgb24 - | python3 -c '
import sys
w = int(sys.argv[1]); d = sys.stdin.buffer.read(); h = len(d) // (3 * w)
green = lambda x, y: d[3 * (y * w + x):3 * (y * w + x) + 3] == bytes((46, 157, 74))
rows = [(y, [x for x in range(w) if green(x, y)]) for y in range(h)]
rows = [(y, xs) for y, xs in rows if len(xs) > 40]  # the bar, not a green letter
if rows:
    y, xs = rows[len(rows) // 2]
    print(min(xs), max(xs), y, rows[-1][0] + 40)' "$WIDTH")"
  # The image under the chart, cut from a screenshot of the window.
  image_area() {  # image_area SCREENSHOT: its pixels as gray bytes
    ffmpeg -v error -i "$1" -vf "crop=$WIDTH:$((HEIGHT - image_y - 40)):$X:$((Y + image_y)),format=gray" -f rawvideo - | md5sum
  }
  # Which frame of the trail video a saved JPEG is: the nearest, with its mean
  # difference per byte and the number of frames.
  nearest_frame() {  # nearest_frame VIDEO JPEG
    python3 - "$1" "$2" <<'NEAREST'
import subprocess, sys
video, still = sys.argv[1], sys.argv[2]
raw = lambda path: subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "bgr24", "-"],
                                  capture_output=True, check=True).stdout
picture = raw(still)
frames = raw(video)
n = len(frames) // len(picture)
differences = [sum(abs(a - b) for a, b in zip(picture, frames[i * len(picture):(i + 1) * len(picture)])) / len(picture)
               for i in range(n)]
best = min(range(n), key=differences.__getitem__)
print(best, round(differences[best], 2), n)
NEAREST
  }
  # The still saved since the last look: the newest moment's JPEG.
  saved_still() {  # saved_still COUNT_BEFORE: waits for a new one and prints its path
    for _ in $(seq 50); do
      [ "$(ls "$folder"/picked_vornel_*m*s*.jpg 2> /dev/null | wc -l)" -gt "$1" ] && break
      sleep 0.2
    done
    ls -t "$folder"/picked_vornel_*m*s*.jpg 2> /dev/null | head -n 1
  }
  # Waits until the image under the chart is another than BEFORE, or 5 s pass; prints
  # what it shows then.
  picture_after() {  # picture_after BEFORE
    local now=$1
    for _ in $(seq 25); do
      sleep 0.2
      screenshot "$work/moments-screen.png"
      now=$(image_area "$work/moments-screen.png")
      [ "$now" != "$1" ] && break
    done
    echo "$now"
  }
  # Ctrl+S, then which frame of the trail video the new still is:
  # "INDEX DIFFERENCE FRAMES PATH", as nearest_frame says, and the still's path.
  save_shown() {  # save_shown STILLS_BEFORE
    xdotool key --clearmodifiers ctrl+s
    local still
    still=$(saved_still "$1")
    echo "$(nearest_frame "$folder/picked_vornel.mov" "${still:-/none}" 2> /dev/null || echo '- 99 0') ${still:-none}"
  }
  if [ -n "${mark_x0:-}" ]; then
    before_click=$(image_area "$work/moments-before.png")
    # A click a third of the way along the kept stretch, in the plot above the mark.
    xdotool mousemove $((X + mark_x0 + (mark_x1 - mark_x0) / 3)) $((Y + mark_y - 15)) click 1
    clicked_picture=$(picture_after "$before_click")
    check "a click on the chart shows another picture in place of the still image" test "$clicked_picture" != "$before_click"
    read -r clicked_index clicked_difference frame_count clicked <<< "$(save_shown 0)"
    echo "        (after the click: $(basename "$clicked"), frame $clicked_index of $frame_count, mean difference $clicked_difference)"
    check "Ctrl+S saves the clicked moment: a frame of the trail video before its last" \
      python3 -c "import sys; sys.exit(not ($clicked_difference < 3 and '$clicked_index'.isdigit() and $clicked_index + 0 < $frame_count - 1))"
    # Home goes to the first kept frame, and the right arrow steps to the second: each
    # looked for on the screen before the next key.
    xdotool key Home
    first_picture=$(picture_after "$clicked_picture")
    xdotool key Right
    picture_after "$first_picture" > /dev/null
    read -r stepped_index stepped_difference _ stepped <<< "$(save_shown 1)"
    echo "        (after Home and Right: $(basename "$stepped"), frame $stepped_index, mean difference $stepped_difference)"
    check "Home then Right, saved: the trail video's second frame" \
      test "$stepped_index" = 1 -a "$(python3 -c "print($stepped_difference < 3)")" = True
    check "each saved still has a name of its own" test -n "$clicked" -a -n "$stepped" -a "$clicked" != "$stepped"
    check "saving stills leaves the run's own files as they were" test "$(md5sum "$folder"/picked_vornel.*)" = "$run_files"
  else
    fail "the chart's kept mark is on the screen" "no bar of its green in the chooser"
  fi

  # Show in folder (Alt+F): Explorer from the system's folder, asked to show the video
  # selected, "/select," and the quoted path being one argument, as Explorer reads it.
  selected=$(windows_path "$folder/picked_vornel.mov" | sed 's/\\/\\\\/g')
  explorer_line=$(printf 'app L"C:\\\\windows\\\\explorer.exe" cmdline L"\\"C:\\\\windows\\\\explorer.exe\\" /select,\\"%s\\""' "$selected")
  xdotool windowactivate --sync "$chooser" 2> /dev/null
  xdotool key --clearmodifiers alt+f
  for _ in $(seq 100); do grep -qF "$explorer_line" "$folder/stderr" && break; sleep 0.2; done
  echo "        (started: $(grep -o 'CreateProcessInternalW app .*' "$folder/stderr" | tail -n 1))"
  check "Show in folder has Explorer show the video selected" grep -qF "$explorer_line" "$folder/stderr"

  # Save as MP4 (Alt+M): the trail video made again as H.264 beside it, on a thread of
  # the program's own; the MP4 appears whole, so once it is there it is done.
  run_files=$(md5sum "$folder"/picked_vornel.mov "$folder"/picked_vornel.jpg)
  xdotool windowactivate --sync "$chooser" 2> /dev/null
  xdotool key --clearmodifiers alt+m
  for _ in $(seq 300); do [ -s "$folder/picked_vornel.mp4" ] && break; sleep 0.2; done
  check "Save as MP4 writes the trail video as H.264, yuv420p, every frame of it" test "$(ffprobe -v error \
    -count_frames -show_entries stream=codec_name,pix_fmt,nb_read_frames -of csv=p=0 "$folder/picked_vornel.mp4" \
    2> /dev/null)" = "h264,yuv420p,$(frames_of "$folder/picked_vornel.mov" | wc -l)"
  # As close to the trail video as H.264 at its quality keeps a picture (PSNR, dB).
  mp4_psnr=$(ffmpeg -v info -i "$folder/picked_vornel.mp4" -i "$folder/picked_vornel.mov" -lavfi psnr -f null - 2>&1 \
             | sed -n 's/.*PSNR.* average:\([0-9.]*\).*/\1/p')
  echo "        (the MP4 beside the trail video: ${mp4_psnr:-?} dB)"
  check "Save as MP4: the trail video's frames, at 40 dB or more" python3 -c "import sys; sys.exit(not ${mp4_psnr:-0} >= 40)"
  check "Save as MP4 leaves the run's own files as they were" \
    test "$(md5sum "$folder"/picked_vornel.mov "$folder"/picked_vornel.jpg)" = "$run_files"
fi
kill $runner 2> /dev/null
wineserver -k 2> /dev/null

# The batch's list: two movies of one base name in two containers, so the first's line
# grows long ("Megamind.avi: done, kept ... frames; results since replaced by
# Megamind.mov's"). At each width of the window, narrow to wide, every line wraps
# within the list: no text runs into its right edge, no row is taller than its text
# (a hole a line high where a line was laid out wrapped and drawn whole), and the list
# is no taller than its lines.
# The list in a screenshot of the window (gray bytes on stdin, the window's width the
# argument): "LEFT RIGHT TOP BOTTOM RIGHTMOST LAST TOPS..." of its inside, the rightmost
# column and last row of its text, and each text line's top; nothing if no list shows.
list_program=$(cat <<'LIST'
import sys
w = int(sys.argv[1]); d = sys.stdin.buffer.read(); h = len(d) // w
row = lambda y: d[y * w:(y + 1) * w]
background = d[w * (h // 2)]  # the window's own grey, at its left edge
def across(y):  # one grey, not white, all the way across: the list's frame
    r = row(y)[20:w - 20]
    return r[0] not in (background, 255) and r.count(r[0]) == len(r) and r[0]
y = 0
while y < h and not across(y): y += 1
if y == h: sys.exit()
frame = across(y)
while y < h and across(y) == frame: y += 1
top = y
while y < h and across(y) != frame: y += 1
bottom = y
if bottom == h: sys.exit()
middle = row((top + bottom) // 2)
left = next(x for x in range(w) if middle[x] == frame)
while middle[left] == frame: left += 1
right = next(x for x in range(w - 1, -1, -1) if middle[x] == frame)
while middle[right] == frame: right -= 1
if right - left < w // 2: sys.exit()
tops, rightmost, last = [], left, top
for y in range(top, bottom):
    inside = row(y)[left:right + 1]
    ground = max(set(inside), key=inside.count)  # white, or a selected line's colour
    xs = [left + x for x, v in enumerate(inside) if abs(v - ground) > 90]
    if xs:
        rightmost = max(rightmost, max(xs))
        if not tops or y - last > 2: tops.append(y)
        last = y
print(left, right, top, bottom, rightmost, last, *tops)
LIST
)
folder=$work/batch-list
mkdir -p "$folder"
cp "$work/movies/mjpeg.avi" "$folder/Megamind.avi"
cp "$work/movies/mpeg4.mov" "$folder/Megamind.mov"
wine "$desktop_program" --window "$(windows_path "$folder/Megamind.avi")" "$(windows_path "$folder/Megamind.mov")" \
  > "$folder/stdout" 2> "$folder/stderr" &
runner=$!
chooser=$(wait_for_window '^Vornel$')
# Both runs over: the progress lines of both, as their command line runs printed them,
# and the later's outputs in place, as its command line run made them.
both=$(($(wc -l < "$work/windows/mjpeg.stdout") + $(wc -l < "$work/windows/mpeg4.stdout")))
for _ in $(seq 300); do
  [ "$(wc -l < "$folder/stdout")" -ge $both ] && [ -s "$folder/Megamind_vornel.jpg" ] \
    && cmp -s <(frames_of "$folder/Megamind_vornel.mov") <(frames_of "$work/windows/mpeg4/mpeg4_vornel.mov") && break
  kill -0 $runner 2> /dev/null || break
  sleep 0.2
done
: > "$folder/widths"
if [ -z "$chooser" ]; then
  fail "the batch's list: the chooser opens on two movies"
elif [ "$(wc -l < "$folder/stdout")" -lt $both ]; then
  fail "the batch's list: both movies run" "$(wc -l < "$folder/stdout") of $both progress lines"
else
  # The window sizes itself for its first result, asking again until the size holds:
  # the sweep starts once its place, size and picture have stayed the same for a second.
  settled=0 before=
  for _ in $(seq 100); do
    sleep 0.2
    screenshot "$work/screen.png"
    now=$( (xdotool getwindowgeometry "$chooser"; md5sum < "$work/screen.png") 2>&1 | md5sum)
    if [ "$now" = "$before" ]; then settled=$((settled + 1)); else settled=0; fi
    [ $settled -ge 5 ] && break
    before=$now
  done
  eval "$(xdotool getwindowgeometry --shell "$chooser")"
  for width in $(seq 420 6 540); do
    xdotool windowsize "$chooser" "$width" "$HEIGHT"
    # Once the list reaches across the window at that width, and two pictures a moment
    # apart agree: laid out anew and drawn.
    before= now= measured= tries=0
    for _ in $(seq 60); do
      sleep 0.25
      tries=$((tries + 1))
      eval "$(xdotool getwindowgeometry --shell "$chooser")"
      # The window's own fitting may have set its size meanwhile, or Wine missed the
      # resize (its content still laid out at the old width): asked again.
      if [ "$WIDTH" -ne "$width" ] || [ $((tries % 4)) -eq 0 ]; then
        xdotool windowsize "$chooser" $((width + 1)) "$HEIGHT"
        xdotool windowsize "$chooser" "$width" "$HEIGHT"
        continue
      fi
      ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size "${WIDTH}x$HEIGHT" -i "$DISPLAY+$X,$Y" \
        -frames:v 1 "$folder/window-$width.png"
      now=$(md5sum < "$folder/window-$width.png")
      measured=$(ffmpeg -v error -i "$folder/window-$width.png" -vf format=gray -f rawvideo - \
                 | python3 -c "$list_program" "$WIDTH")
      [ -n "$measured" ] && [ "$(cut -d' ' -f2 <<< "$measured")" -ge $((width - 20)) ] \
        && [ "$now" = "$before" ] && break
      before=$now
    done
    echo "$width $measured" >> "$folder/widths"
  done
fi
# Each width's verdict: "WIDTH LINES" and what is wrong there, if anything.
judge_list() {  # judge_list WHAT: the widths where WHAT (edge, hole, room, found) is wrong
  python3 - "$1" "$folder/widths" <<'JUDGE'
import sys
what, bad = sys.argv[1], []
for line in open(sys.argv[2]):
    width, *rest = map(int, line.split())
    if len(rest) < 8:
        bad.append(f"{width}: no list with two lines of text")
        continue
    left, right, top, bottom, rightmost, last, *tops = rest
    pitches = [b - a for a, b in zip(tops, tops[1:])]
    line_height = min(pitches)
    if what == "edge" and rightmost > right - 2:
        bad.append(f"{width}: text at x {rightmost}, the list's inside ends at {right}")
    if what == "hole" and max(pitches) > 1.5 * line_height:
        bad.append(f"{width}: lines {tops} inside {top}..{bottom}")
    if what == "room" and bottom - 1 - last >= line_height:
        bad.append(f"{width}: {bottom - 1 - last} px empty below the last line, lines {line_height} apart")
print("; ".join(bad))
JUDGE
}
widths=$(wc -l < "$folder/widths")
echo "        (the list's lines of text at each width: $(awk '{printf "%s:%d ", $1, NF - 7}' "$folder/widths"))"
list_check() {  # list_check NAME WHAT
  local wrong
  wrong=$(judge_list "$2")
  if [ "$widths" -eq 21 ] && [ -z "$wrong" ]; then pass "$1"; else fail "$1" "${wrong:-measured at $widths of 21 widths}"; fi
}
list_check "the batch's list at 21 widths, 420 to 540: a long line wraps before the list's right edge" edge
list_check "the batch's list at those widths: no row taller than its text" hole
list_check "the batch's list at those widths: no more room below its lines than a line's" room
check "the batch's list at 420: both long lines wrapped, four lines of text or more" \
  test "$(awk '$1 == 420 {print NF - 7}' "$folder/widths" 2> /dev/null)" -ge 4
kill $runner 2> /dev/null
wineserver -k 2> /dev/null

# On a screen at 200% (192 dots per inch) the chooser is the 100% window twice as
# large: Qt scales it, and the program's manifest says it draws at every scale itself.
screen_dpi() {
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f > /dev/null 2>&1
  wine reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' \
    /v LogPixels /t REG_DWORD /d "$1" /f > /dev/null 2>&1
  wineserver -k 2> /dev/null; wineserver --wait 2> /dev/null
}
chooser_picture() {  # chooser_picture FILE: the fresh chooser cut from the screen; prints its size
  local runner window X Y WIDTH HEIGHT SCREEN
  wine "$desktop_program" > /dev/null 2>&1 &
  runner=$!
  window=$(wait_for_window '^Vornel$')
  if [ -n "$window" ]; then
    # Once two pictures a moment apart agree: the window has finished drawing.
    local before= now=
    for _ in $(seq 20); do
      sleep 0.25
      eval "$(xdotool getwindowgeometry --shell "$window")"
      screenshot "$work/screen.png"
      ffmpeg -v error -y -i "$work/screen.png" -vf "crop=$WIDTH:$HEIGHT:$X:$Y" "$1"
      now=$(md5sum < "$1")
      [ "$now" = "$before" ] && break
      before=$now
    done
    echo "$WIDTH $HEIGHT"
  fi
  kill $runner 2> /dev/null
  wineserver -k 2> /dev/null; wineserver --wait 2> /dev/null
}
gray_bytes() { ffmpeg -v error -i "$1" -vf "scale=$2:$3:flags=area,format=gray" -f rawvideo -; }
screen_dpi 96
read -r normal_width normal_height <<< "$(chooser_picture "$work/chooser-96.png")"
screen_dpi 192
read -r doubled_width doubled_height <<< "$(chooser_picture "$work/chooser-192.png")"
screen_dpi 96
echo "        (the chooser: ${normal_width:-?}x${normal_height:-?} at 96 dpi, ${doubled_width:-?}x${doubled_height:-?} at 192)"
twice() { [ -n "$1" ] && [ -n "$2" ] && python3 -c "import sys; sys.exit(abs($2 / $1 - 2) > 0.03)"; }
check "at 192 dpi the chooser is twice as wide as at 96" twice "${normal_width:-}" "${doubled_width:-}"
check "at 192 dpi the chooser is twice as tall as at 96" twice "${normal_height:-}" "${doubled_height:-}"
if [ -n "${normal_width:-}" ] && [ -n "${doubled_width:-}" ]; then
  # Side by side for a person to look at; halved, the 192-dpi window is the 96-dpi one.
  ffmpeg -v error -y -i "$work/chooser-96.png" -i "$work/chooser-192.png" \
    -filter_complex "[0]scale=iw*2:ih*2[a];[a][1]hstack=shortest=1" "$work/chooser-96-doubled-and-192.png" 2> /dev/null
  difference=$(python3 -c '
import sys
a, b = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
print(round(sum(abs(x - y) for x, y in zip(a, b)) / max(1, min(len(a), len(b))), 2))' \
    <(gray_bytes "$work/chooser-96.png" "$normal_width" "$normal_height") \
    <(gray_bytes "$work/chooser-192.png" "$normal_width" "$normal_height"))
  check "at 192 dpi, halved, the chooser is the 96-dpi picture (mean difference $difference of 255)" \
    python3 -c "import sys; sys.exit(not $difference < 6)"
fi

stop_display

echo "wine-tests: the installer"
installer=$(ls "$windows_build"/vornel-*-win64.exe)
# The machine's own before the installer: .avi's list names another program, which
# the uninstaller leaves; .mp4 and .mov have whatever this Wine has (no list, as a rule).
classes='HKLM\Software\Classes'
wine reg add "$classes\.avi\OpenWithList\other.exe" /f > /dev/null 2>&1
had_keys=
for type in .mp4 .mov; do
  wine reg query "$classes\\$type\\OpenWithList" > /dev/null 2>&1 && had_keys="$had_keys $type\\OpenWithList"
  wine reg query "$classes\\$type" > /dev/null 2>&1 && had_keys="$had_keys $type"
done
wine "$installer" /S
wineserver --wait
installed=$WINEPREFIX/drive_c/Program\ Files/Vornel
check "the installer installs silently into Program Files" test -f "$installed/vornel.exe" -a -f "$installed/vornel.com"
check "the installed programs run" sh -c "wine '$installed/vornel.exe' --version | grep -q '^vornel ' && wine '$installed/vornel.com' --version | grep -q '^vornel '"
check "\"Open with\" is offered for .mp4" sh -c "wine reg query 'HKLM\\Software\\Classes\\.mp4\\OpenWithList\\vornel.exe' > /dev/null 2>&1"
# Whether the installed program is running, and ending it as a user closing it would.
# The Start menu and "Open with" start it through Wine's shell, not as a child of ours:
# it is found by its name within this test's prefix.
installed_running() { [ -n "$(our_wine_pids 'Program Files.Vornel.vornel\.exe')" ]; }
end_installed() {
  local pids
  mapfile -t pids < <(our_wine_pids 'Program Files.Vornel.vornel\.exe')
  [ ${#pids[@]} -gt 0 ] && kill "${pids[@]}" 2> /dev/null
  for _ in $(seq 50); do installed_running || break; sleep 0.2; done
}
# The Start menu's entry, opened as the Start menu opens it: the shell resolves the
# shortcut and starts its target, the chooser.
entry=$(find "$WINEPREFIX/drive_c" -path '*Start Menu*' -name 'Vornel.lnk' | head -n 1)
if [ -z "$entry" ]; then
  fail "the Start menu has its entry"
else
  wine start /unix "$entry" > "$work/start-entry.out" 2>&1
  started=false
  for _ in $(seq 50); do installed_running && { started=true; break; }; sleep 0.2; done
  check "the Start menu's entry starts the installed program" $started
  end_installed
fi
# "Open with": the command and icon as installed, and the very command line Explorer
# builds from them, run on a movie: the chooser runs it and stays open with the result.
command_value=$(wine reg query 'HKLM\Software\Classes\Applications\vornel.exe\shell\open\command' /ve 2> /dev/null \
                | tr -d '\r' | sed -n 's/^.*REG_SZ *//p')
icon_value=$(wine reg query 'HKLM\Software\Classes\Applications\vornel.exe\DefaultIcon' /ve 2> /dev/null \
             | tr -d '\r' | sed -n 's/^.*REG_SZ *//p')
check "\"Open with\" carries its command" test "$command_value" = '"C:\Program Files\Vornel\vornel.exe" --window "%1"'
check "\"Open with\" carries its icon" test "$icon_value" = 'C:\Program Files\Vornel\vornel.exe,0'
folder=$work/open-with
mkdir -p "$folder"
cp "$work/movies/mpeg4.mov" "$folder/picked.mov"
# Starts the command line Explorer builds for MOVIE, in the background.
open_with() {  # open_with MOVIE
  local command_line=${command_value//%1/$(windows_path "$1")}
  eval "set -- $command_line"
  wine "$@" > /dev/null 2>&1 &
}
open_with "$folder/picked.mov"
for _ in $(seq 300); do [ -s "$folder/picked_vornel.jpg" ] && break; sleep 0.2; done
sleep 1
check "\"Open with\"'s command line runs the movie" cmp -s <(frames_of "$folder/picked_vornel.mov") <(frames_of "$work/windows/mpeg4/mpeg4_vornel.mov")
check "\"Open with\"'s window stays open with its result" installed_running
end_installed

# One chooser a session: "Open with" started once a movie, as Explorer starts it for
# each of several chosen, on a display. The first start's window takes the later two
# starts' movies and runs them after its own; those starts end at once with 0.
folder=$work/one-chooser
mkdir -p "$folder"
cp "$work/movies/demo.mp4" "$folder/first.mp4"
cp "$work/movies/mpeg4.mov" "$folder/second.mov"
cp "$work/movies/h264.mp4" "$folder/third.mp4"
start_display
open_with "$folder/first.mp4"
first=$!
chooser=$(wait_for_window '^Vornel$')
check "one chooser: the first \"Open with\" opens the window" test -n "$chooser"
open_with "$folder/second.mov"
second=$!
open_with "$folder/third.mp4"
third=$!
# Each later start is over before its movie's run is: it left the run to the window.
second_early=false third_early=false
for _ in $(seq 300); do
  kill -0 $second 2> /dev/null || { [ "$second_early" = false ] && [ ! -e "$folder/second_vornel.jpg" ] && second_early=true; }
  kill -0 $third 2> /dev/null || { [ "$third_early" = false ] && [ ! -e "$folder/third_vornel.jpg" ] && third_early=true; }
  kill -0 $second 2> /dev/null || kill -0 $third 2> /dev/null || break
  sleep 0.1
done
kill -0 $second 2> /dev/null && second_early=false
kill -0 $third 2> /dev/null && third_early=false
kill $second $third 2> /dev/null
wait $second
second_status=$?
wait $third
third_status=$?
check "one chooser: the second start ends with 0 before its movie has run" test $second_status -eq 0 -a $second_early = true
check "one chooser: the third start ends with 0 before its movie has run" test $third_status -eq 0 -a $third_early = true
for _ in $(seq 900); do
  [ -s "$folder/first_vornel.mov" ] && [ -s "$folder/first_vornel.jpg" ] && [ -s "$folder/second_vornel.mov" ] \
    && [ -s "$folder/second_vornel.jpg" ] && [ -s "$folder/third_vornel.mov" ] && [ -s "$folder/third_vornel.jpg" ] && break
  kill -0 $first 2> /dev/null || break
  sleep 0.2
done
check "one chooser: the first movie's outputs, as from the command line" \
  cmp -s <(frames_of "$folder/first_vornel.mov") <(frames_of "$work/windows/demo/demo_vornel.mov")
check "one chooser: the second movie's outputs, as from the command line" \
  cmp -s <(frames_of "$folder/second_vornel.mov") <(frames_of "$work/windows/mpeg4/mpeg4_vornel.mov")
check "one chooser: the third movie's outputs, as from the command line" \
  cmp -s <(frames_of "$folder/third_vornel.mov") <(frames_of "$work/windows/h264/h264_vornel.mov")
windows=$(xdotool search --onlyvisible --name '^Vornel$' 2> /dev/null | wc -l)
running=$(our_wine_pids 'Program Files.Vornel.vornel\.exe' | wc -l)
check "one chooser: one vornel.exe and one window at the end ($running running, $windows windows)" \
  test "$running" -eq 1 -a "$windows" -eq 1
# Closed, the window ends its program with the status of its batch: every movie done.
xdotool windowactivate --sync "$chooser" 2> /dev/null
xdotool key --clearmodifiers ctrl+q
for _ in $(seq 150); do kill -0 $first 2> /dev/null || break; sleep 0.2; done
kill $first 2> /dev/null
wait $first
check "one chooser: closed, the window's program ends with 0, all three movies done" test $? -eq 0
end_installed

# After "Open with", the dialog opens where the movie was: the movie counts as the last
# one chosen, over the folder the dialog kept from earlier runs. The window, its run
# over, opens the dialog at Ctrl+O and Esc closes it; opened again, a bare name typed
# in it is that folder's movie, which the window runs again.
folder="$work/open-with-dialog/Ferien Ñandú"
mkdir -p "$folder"
cp "$work/movies/mpeg4.mov" "$folder/opened-with.mov"
still=$folder/opened-with_vornel.jpg
open_with "$folder/opened-with.mov"
chooser=$(wait_for_window '^Vornel$')
for _ in $(seq 300); do [ -s "$still" ] && break; sleep 0.2; done
# Ctrl+O until a dialog shows (the window ignores it while its run goes on): its id.
movie_dialog() {
  local dialog
  for _ in $(seq 30); do
    xdotool windowactivate --sync "$chooser" 2> /dev/null
    xdotool key --clearmodifiers ctrl+o
    for _ in $(seq 10); do
      dialog=$(xdotool search --onlyvisible --name 'Open|Choose|movie' 2> /dev/null | grep -vx "$chooser" | head -n 1)
      [ -n "$dialog" ] && { echo "$dialog"; return; }
      sleep 0.2
    done
  done
}
dialog_shown() { xdotool search --onlyvisible --name 'Open|Choose|movie' 2> /dev/null | grep -qx "$1"; }
dialog=
[ -n "$chooser" ] && [ -s "$still" ] && dialog=$(movie_dialog)
check "after \"Open with\" and its run, Ctrl+O opens the movie dialog" test -n "$dialog"
if [ -n "$dialog" ]; then
  xdotool key Escape
  for _ in $(seq 50); do dialog_shown "$dialog" || break; sleep 0.2; done
  check "Esc closes the movie dialog" sh -c "! xdotool search --onlyvisible --name 'Open|Choose|movie' 2> /dev/null | grep -qx '$dialog'"
  made=$(stat -c %i "$still")
  dialog=$(movie_dialog)
  xdotool type --delay 20 "opened-with.mov"
  xdotool key Return
  # The run's outputs put in place anew: a still image of another file.
  for _ in $(seq 300); do [ -s "$still" ] && [ "$(stat -c %i "$still")" != "$made" ] && break; sleep 0.2; done
  check "the dialog opens in the movie's folder: the bare name typed there is the movie, run again" \
    test -s "$still" -a "$(stat -c %i "$still" 2> /dev/null)" != "$made"
  check "that run's outputs, as from the command line" \
    cmp -s <(frames_of "$folder/opened-with_vornel.mov") <(frames_of "$work/windows/mpeg4/mpeg4_vornel.mov")
  # Wine's word that a name is not in the folder, if that was the answer, goes too.
  dialog_shown "$dialog" && xdotool key Escape Escape
fi
end_installed
stop_display
wine "$installed/Uninstall.exe" /S
wineserver --wait
# The uninstaller runs on from a copy of itself in the temporary folder: wait until its
# work shows (or 30 s pass), then check each part of it.
for _ in $(seq 60); do
  [ ! -e "$installed" ] && ! find "$WINEPREFIX/drive_c" -path '*Start Menu*' -iname 'Vornel*' | grep -q . && break
  sleep 0.5
done
check "the uninstaller removes the program's folder" test ! -e "$installed"
check "the uninstaller removes the Start menu's entry" sh -c "! find '$WINEPREFIX/drive_c' -path '*Start Menu*' -iname 'Vornel*' | grep -q ."
check "the uninstaller removes \"Open with\"" sh -c "! wine reg query 'HKLM\\Software\\Classes\\Applications\\vornel.exe' > /dev/null 2>&1"
check "the uninstaller leaves no key of its vendor" sh -c "! wine reg query 'HKLM\\Software\\The Vornel developers' > /dev/null 2>&1"
for key in .mp4\\OpenWithList .mov\\OpenWithList .mp4 .mov; do
  case " $had_keys " in
    *" $key "*) check "the uninstaller leaves the machine's own $key" sh -c "wine reg query '$classes\\$key' > /dev/null 2>&1" ;;
    *) check "the uninstaller leaves no $key where the machine had none" sh -c "! wine reg query '$classes\\$key' > /dev/null 2>&1" ;;
  esac
done
check "the uninstaller leaves another program in .avi's list" \
  sh -c "wine reg query '$classes\\.avi\\OpenWithList\\other.exe' > /dev/null 2>&1"
check "the uninstaller takes itself out of .avi's list" \
  sh -c "! wine reg query '$classes\\.avi\\OpenWithList\\vornel.exe' > /dev/null 2>&1"
check "the uninstaller leaves no file dialog settings" sh -c "! wine reg query 'HKCU\\Software\\QtProject\\OrganizationDefaults\\FileDialog' > /dev/null 2>&1"
wineserver -k 2> /dev/null

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
