#!/usr/bin/env bash
# The benchmark, in one command: builds with the benchmarks into build-bench, makes
# the benchmark movies once (the demo scene with larger objects: 30 s of 1080p and
# 10 s of 2160p, at 30 fps), then measures whole runs on each (read, read+write,
# the trail run), then compose and accept at three sizes against a gray
# GaussianBlur, on all threads and on one. The machine may be busy with other work:
# each figure is given as the median and as the quickest of its repetitions, CPU
# time beside wall time, and the load average is printed before each part.
#
#   bench/run_bench.sh [REPEATS]     # whole runs are repeated, 3 times by default
set -euo pipefail
cd "$(dirname "$0")/.."
repeats="${1:-3}"
build=build-bench
object_scale=2  # at 1080p and above, the demo's own objects are too small for a frame to be kept

./install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORNEL_BENCH=ON -DVORNEL_TESTS=OFF > /dev/null
cmake --build "$build" --target vornel vornel_bench_run vornel_bench_compositor make_demo_movie

load() { echo "load $(cut -d' ' -f1-3 /proc/loadavg)"; }

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
for movie_size in "1920 1080 30" "3840 2160 10"; do
  read -r width height seconds <<< "$movie_size"
  movie="$build/bench-data/bench_${height}p_${seconds}s.mp4"
  if [ ! -f "$movie" ]; then
    mkdir -p "$(dirname "$movie")"
    "$build/demo/make_demo_movie" "$movie.part.mp4" "$width" "$height" "$seconds" 30 "$object_scale"
    mv "$movie.part.mp4" "$movie"
  fi
  echo
  echo "== whole runs on $movie, $(load) =="
  "$build/bench/vornel_bench_run" "$movie" "$build/app/vornel" "$build/bench-runs-${height}p" "$repeats"
done
echo
echo "== compose and accept, OpenCV on all threads, $(load) =="
"$build/bench/vornel_bench_compositor" --benchmark_min_time=0.2 --benchmark_repetitions=10 \
  --benchmark_report_aggregates_only=true
echo
echo "== compose and accept, OpenCV on one thread, $(load) =="
"$build/bench/vornel_bench_compositor" --single-thread --benchmark_min_time=0.2 --benchmark_repetitions=10 \
  --benchmark_report_aggregates_only=true
echo
echo "done, $(load)"
