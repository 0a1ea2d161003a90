#!/usr/bin/env bash
# The benchmark, in one command: builds with the benchmarks into build-bench, makes
# the benchmark movies once (the demo scene with larger objects: 30 s of 1080p and
# 10 s of 2160p, at 30 fps, and 30 s of 1080p made like camera footage, with sensor
# noise and H.264 compression), then measures whole runs on each (read, read+write,
# the trail run, the trail run with its preview shown on an Xvfb of its own, and
# FFmpeg's own trail, its lagfun filter at the floor's bitrate), then
# compose and accept at three sizes against a gray GaussianBlur, on all threads and
# on one. The machine may be busy with other work:
# each figure is given as the median and as the quickest of its repetitions, CPU
# time beside wall time, and the load average is printed before each part.
#
# Last, scrubbing the trail video along the chooser's chart: trail videos of 3 minutes
# at 1080p and 1 minute at 2160p, made once, then the first request, a click anywhere
# and steps each way.
#
#   bench/run_bench.sh [REPEATS]     # whole runs are repeated, 3 times by default
#   bench/run_bench.sh --scrub       # scrubbing alone
set -euo pipefail
cd "$(dirname "$0")/.."
scrub_only=false
if [ "${1:-}" = --scrub ]; then
  scrub_only=true
  shift
fi
repeats="${1:-3}"
build=build-bench
object_scale=2  # at 1080p and above, the demo's own objects are too small for a frame to be kept
footage_noise=3  # standard deviation of the footage-like movie's noise, a camera's in good light

./install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORNEL_BENCH=ON -DVORNEL_TESTS=OFF > /dev/null
cmake --build "$build" --target vornel vornel_bench_run vornel_bench_compositor vornel_bench_scrub make_demo_movie

load() { echo "load $(cut -d' ' -f1-3 /proc/loadavg)"; }

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
if ! $scrub_only; then
# Each movie: its size, and "footage" for one with noise, transcoded to H.264 as a camera's would be.
for movie_kind in "1920 1080 30 plain" "1920 1080 30 footage" "3840 2160 10 plain"; do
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
  echo
  echo "== whole runs on $movie, $(load) =="
  "$build/bench/vornel_bench_run" "$movie" "$build/app/vornel" "$build/bench-runs-${name}" "$repeats"
done
echo
echo "== compose and accept, OpenCV on all threads, $(load) =="
"$build/bench/vornel_bench_compositor" --benchmark_min_time=0.2 --benchmark_repetitions=10 \
  --benchmark_report_aggregates_only=true
echo
echo "== compose and accept, OpenCV on one thread, $(load) =="
"$build/bench/vornel_bench_compositor" --single-thread --benchmark_min_time=0.2 --benchmark_repetitions=10 \
  --benchmark_report_aggregates_only=true
fi
echo
echo "== scrubbing the trail video, $(load) =="
"$build/bench/vornel_bench_scrub" "$build/bench-data"
echo
echo "done, $(load)"
