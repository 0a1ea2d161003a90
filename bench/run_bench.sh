#!/usr/bin/env bash
# The benchmark, in one command: builds with the benchmarks into build-bench, makes
# the benchmark movies once (the demo scene with larger objects, at 30 fps: 30 s of
# 1080p and 10 s of 2160p written as mp4v, and the same two made like camera footage,
# with sensor noise and H.264 compression), and a folder of the 1080p movie's frames as
# JPEGs (ffmpeg -q:v 3), a time-lapse's photos; then on each movie:
#  - whole runs, paired in rounds: read, read+write, the trail run headless, the trail
#    run with its preview shown on an Xvfb of its own with openbox, FFmpeg's lagfun
#    trail and FFmpeg's plain re-encode, both at the bitrate of the headless run's
#    trail video; their ratios (not for the folder of photos, which FFmpeg's two don't
#    read as a movie: the benchmark says so);
#  - each stage of a run alone, in frames a second and ms a frame: the reader,
#    compose + accept, the writer's BGR-to-YUV conversion and its encoder, each of
#    the last two on one thread and on all (movies only: the stages read a movie);
# then compose and accept at three sizes against a gray GaussianBlur, on all threads
# and on one. The machine may be busy with other work: each figure is given as the
# median and as the quickest of its repetitions, CPU time beside wall time, and the
# load average is printed before each part.
#
# Last, scrubbing the trail video along the chooser's chart: trail videos of 3 minutes
# at 1080p and 1 minute at 2160p, made once, then the first request, a click anywhere
# and steps each way.
#
#   bench/run_bench.sh [REPEATS]          # rounds of whole runs and passes of each stage, 3 by default
#   bench/run_bench.sh --repeats 5        # the same
#   bench/run_bench.sh --cores 0,1        # everything measured on these cores alone (taskset -c):
#                                         # the programs, FFmpeg, the X server and its window manager
#   bench/run_bench.sh --scrub            # scrubbing alone
set -euo pipefail
cd "$(dirname "$0")/.."
scrub_only=false
repeats=3
cores=""
while [ $# -gt 0 ]; do
  case "$1" in
    --scrub) scrub_only=true ;;
    --cores) cores="${2:?--cores needs a list of cores, as taskset -c takes it: 0,1}"; shift ;;
    --repeats) repeats="${2:?--repeats needs a number}"; shift ;;
    [0-9]*) repeats="$1" ;;
    *) echo "run_bench.sh: unknown argument $1; see the script's head" >&2; exit 2 ;;
  esac
  shift
done
build=build-bench
object_scale=2  # at 1080p and above, the demo's own objects are too small for a frame to be kept
footage_noise=3  # standard deviation of the footage-like movies' noise, a camera's in good light

./install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORNEL_BENCH=ON -DVORNEL_TESTS=OFF > /dev/null
cmake --build "$build" --target vornel vornel_bench_run vornel_bench_compositor vornel_bench_scrub \
  vornel_bench_stages make_demo_movie

# Whatever is measured runs through this: the children, Xvfb and openbox inherit its cores.
pin=()
if [ -n "$cores" ]; then
  pin=(taskset -c "$cores")
  "${pin[@]}" true || { echo "run_bench.sh: taskset refused the cores $cores" >&2; exit 2; }
fi

load() { echo "load $(cut -d' ' -f1-3 /proc/loadavg)"; }

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc --all) cores," \
  "$(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo);" \
  "$(. /etc/os-release && echo "$PRETTY_NAME"), Linux $(uname -r)"
echo "measured on: $("${pin[@]}" nproc) cores, affinity $("${pin[@]}" grep Cpus_allowed_list /proc/self/status | cut -f2)" \
  "${cores:+(--cores $cores)}; ffmpeg $(ffmpeg -version | head -1 | cut -d' ' -f3)"
if ! $scrub_only; then
# Each movie: its size, and "footage" for one with noise, transcoded to H.264 as a camera's would be.
movies=()
for movie_kind in "1920 1080 30 plain" "1920 1080 30 footage" "3840 2160 10 plain" "3840 2160 10 footage"; do
  read -r width height seconds kind <<< "$movie_kind"
  name="${height}p"
  [ "$kind" = footage ] && name="${height}p-footage"
  movie="$build/bench-data/bench_${name}_${seconds}s.mp4"
  if [ ! -f "$movie" ]; then
    mkdir -p "$(dirname "$movie")"
    if [ "$kind" = footage ]; then
      "$build/demo/make_demo_movie" "$movie.noisy.mp4" "$width" "$height" "$seconds" 30 "$object_scale" "$footage_noise"
      ffmpeg -nostdin -v error -y -i "$movie.noisy.mp4" -an -c:v libx264 -preset medium -crf 23 -pix_fmt yuv420p \
        "$movie.part.mp4"
      rm "$movie.noisy.mp4"
    else
      "$build/demo/make_demo_movie" "$movie.part.mp4" "$width" "$height" "$seconds" 30 "$object_scale"
    fi
    mv "$movie.part.mp4" "$movie"
  fi
  movies+=("$name:$movie")
done
# The 1080p movie's frames as a camera's JPEGs, made once: a folder of photos as a source.
photos="$build/bench-data/bench_1080p_photos"
if [ ! -d "$photos" ]; then
  rm -rf "$photos.part" && mkdir -p "$photos.part"
  ffmpeg -nostdin -v error -i "$build/bench-data/bench_1080p_30s.mp4" -q:v 3 "$photos.part/IMG_%04d.jpg"
  mv "$photos.part" "$photos"
fi
for entry in "${movies[@]}" "1080p-photos:$photos"; do
  name="${entry%%:*}" movie="${entry#*:}"
  echo
  if [ -d "$movie" ]; then
    echo "== whole runs on $movie ($(find "$movie" -name '*.jpg' | wc -l) JPEG photos," \
      "$(du -sm "$movie" | cut -f1) MB), $(load) =="
  else
    echo "== whole runs on $movie ($(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name \
      -of default=nw=1:nk=1 "$movie")), $(load) =="
  fi
  "${pin[@]}" "$build/bench/vornel_bench_run" "$movie" "$build/app/vornel" "$build/bench-runs-${name}" "$repeats"
done
for entry in "${movies[@]}"; do
  name="${entry%%:*}" movie="${entry#*:}"
  echo
  echo "== each stage alone on $movie, $(load) =="
  "${pin[@]}" "$build/bench/vornel_bench_stages" "$movie" "$build/bench-stages" "$repeats"
done
echo
echo "== compose and accept, OpenCV on all threads, $(load) =="
"${pin[@]}" "$build/bench/vornel_bench_compositor" --benchmark_min_time=0.2 --benchmark_repetitions=10 \
  --benchmark_report_aggregates_only=true
echo
echo "== compose and accept, OpenCV on one thread, $(load) =="
"${pin[@]}" "$build/bench/vornel_bench_compositor" --single-thread --benchmark_min_time=0.2 \
  --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
fi
echo
echo "== scrubbing the trail video, $(load) =="
"${pin[@]}" "$build/bench/vornel_bench_scrub" "$build/bench-data"
echo
echo "done, $(load)"
