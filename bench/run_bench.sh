#!/usr/bin/env bash
# The benchmark, in one command: builds with the benchmarks into build-bench, makes
# the 1080p benchmark movie once, then measures whole runs on it (read, read+write,
# the trail run, and the run's loop with and without the frame pipeline), then
# compose and accept at three sizes against a gray GaussianBlur, on all threads and
# on one. The machine may be busy with other work: each figure is given as the
# median and as the quickest of its repetitions, and CPU time beside wall time.
#
#   bench/run_bench.sh [REPEATS]     # whole runs are repeated, 3 times by default
set -euo pipefail
cd "$(dirname "$0")/.."
repeats="${1:-3}"
build=build-bench

./install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORNEL_BENCH=ON -DVORNEL_TESTS=OFF > /dev/null
cmake --build "$build" --target vornel vornel_bench_run vornel_bench_compositor make_bench_movie

movie="$build/bench-data/bench_1080p_30s.mp4"
if [ ! -f "$movie" ]; then
  mkdir -p "$(dirname "$movie")"
  "$build/bench/make_bench_movie" "$movie.part.mp4" 1920 1080 30 30
  mv "$movie.part.mp4" "$movie"
fi

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "== whole runs on $movie =="
"$build/bench/vornel_bench_run" "$movie" "$build/app/vornel" "$build/bench-runs" "$repeats"
echo
echo "== compose and accept, OpenCV on all threads =="
"$build/bench/vornel_bench_compositor" --benchmark_min_time=0.2 --benchmark_repetitions=10 \
  --benchmark_report_aggregates_only=true
echo
echo "== compose and accept, OpenCV on one thread =="
"$build/bench/vornel_bench_compositor" --single-thread --benchmark_min_time=0.2 --benchmark_repetitions=10 \
  --benchmark_report_aggregates_only=true
