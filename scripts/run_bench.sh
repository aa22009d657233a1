#!/usr/bin/env bash
# Builds the benchmarks with the default preset and runs them (in one process, against a
# service in another process, then the reference daemon under load from client processes, where
# KIV_BENCH_BASELINE_DAEMON may name another kivsyshald to compare with); each program ends with
# the table of
# ratios against the baselines measured in the same run. Arguments go to the benchmark program
# (for example --benchmark_filter=StartDownload); without any, every benchmark runs five times, the
# repetitions of all benchmarks interleaved in random order so that a slow phase of the machine
# does not fall on one benchmark alone, and the ratios use the medians. KIV_BENCH_BUILD_DIR
# chooses another build directory.
# Run it on an otherwise idle machine: other load distorts the figures from several threads.
set -euo pipefail
cd "$(dirname "$0")/.."
"$(dirname "$0")/install_deps.sh" build tests
build_dir="${KIV_BENCH_BUILD_DIR:-build/default}"
cmake --preset default -B "${build_dir}" >/dev/null
cmake --build "${build_dir}" --target kiv_benchmarks kiv_remote_benchmarks kiv_service_benchmarks
if [ $# -eq 0 ]; then
    set -- --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
fi
echo "=== in one process"
"${build_dir}/bench/kiv_benchmarks" "$@"
echo "=== across processes (the service in a process of its own)"
"${build_dir}/bench/kiv_remote_benchmarks" "$@"
echo "=== the reference daemon under load from client processes"
exec "${build_dir}/bench/kiv_service_benchmarks" "$@"
