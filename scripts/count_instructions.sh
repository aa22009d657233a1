#!/usr/bin/env bash
# Instructions per call (callgrind) of the library's two hot paths and of their baselines, in the
# benchmark program of a build: kivfagent_start_download against the direct client with its answer
# line, and a version 1.1 delivery through the library's callback object against the fair
# callback, each on a production device (the gate closed by another maker) and on a reference
# device with no hook set. Unlike times, the counts do not move with the machine's load. Each
# figure is every instruction run inside the function (its callees included) over the whole run,
# divided by its calls, so the first calls (which find the property answers still to be worked
# out) are spread over the run.
#
# Usage: scripts/count_instructions.sh [BUILD_DIR]   (default build/default; needs valgrind)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build/default}"
scripts/install_deps.sh valgrind
bench="${build_dir}/bench/kiv_benchmarks"
[ -x "${bench}" ] || { echo "no ${bench}: build the benchmarks first" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT
export KIV_HOST_RUNTIME_DIR="${work}/runtime"
mkdir -m 700 "${KIV_HOST_RUNTIME_DIR}"

# count LABEL BENCHMARK_FILTER FUNCTION_PATTERN NAME_IN_REPORT (an awk regular expression)
count() {
    local out="${work}/callgrind.out"
    valgrind --tool=callgrind --callgrind-out-file="${out}" --toggle-collect="$3" \
        "${bench}" --benchmark_filter="$2" --benchmark_min_time=0.05 >/dev/null 2>&1
    # Collected: every instruction run inside the function, its callees included. Calls: those of
    # the function's own entry (callgrind lists a function once per source file that inlined code
    # into it, but its callers only with the entry that they called).
    callgrind_annotate --tree=caller --inclusive=yes "${out}" 2>/dev/null | awk -v label="$1" -v name="$4" '
        /PROGRAM TOTALS/ { total = $1; gsub(",", "", total) }
        /^$/ { calls = 0; next }
        /^ *[0-9,]+ .*< / {
            if (match($0, /\(([0-9,]+)x\)/)) {
                n = substr($0, RSTART + 1, RLENGTH - 3); gsub(",", "", n); calls += n
            }
            next
        }
        /^ *[0-9,]+ .*\* / && $0 ~ name && calls > most { most = calls }
        END {
            if (most > 0) printf "%-44s %6.0f instructions per call (%d calls)\n", label, total / most, most
            else printf "%-44s not measured\n", label
        }'
}

start='kivfagent_start_download'
direct='kivbench::directStartDownload*'
deliver='*KivsyshalCallback::fagentCb_V1_1*'
fair='kivbench::FairCallback::fagentCb_V1_1*'
count "start_download, other maker" 'BM_StartDownload_Library/0$' "${start}" ":${start}( |$)"
count "start_download, reference device, no hook" 'BM_StartDownload_Library/2$' "${start}" \
    ":${start}( |$)"
count "direct client with its answer line" 'BM_StartDownload_Direct/0$' "${direct}" \
    ':kivbench::directStartDownload[(]'
count "V1_1 delivery, other maker" 'BM_DeliverV1_1_Library/0$' "${deliver}" \
    'KivsyshalCallback::fagentCb_V1_1[(]'
count "V1_1 delivery, reference device, no hook" 'BM_DeliverV1_1_Library/2$' "${deliver}" \
    'KivsyshalCallback::fagentCb_V1_1[(]'
count "fair callback" 'BM_DeliverV1_1_Fair/0$' "${fair}" ':kivbench::FairCallback::fagentCb_V1_1[(]'
