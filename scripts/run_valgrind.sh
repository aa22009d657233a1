#!/usr/bin/env bash
# Runs every test program of the default build, and the example client, under valgrind's
# memcheck. Fails when a run reports a memory error, loses memory definitely or indirectly, or
# fails its own tests. Prints each run's ERROR SUMMARY and LEAK SUMMARY lines.
#
#   scripts/run_valgrind.sh [build dir]     (default: build/default, the default preset's own
#                                            tree, which the test command has built by then:
#                                            memcheck needs no flags of its own, and the debug
#                                            info of RelWithDebInfo names the lines it reports)
#
# KIV_JOBS sets the build's parallelism, KIV_VALGRIND_JOBS how many runs go at once (default: one
# per core, at most 8); KIV_VALGRIND_TIMEOUT (seconds, default 900) bounds each run, which
# valgrind slows some 20 to 50 times. Death tests re-execute their test program; those children
# run without valgrind. A child that a test forks without exec is not reported
# (--child-silent-after-fork): it holds copies of the parent's threads' allocations, of threads
# that do not exist in it, which memcheck would count as lost. Memcheck runs one thread of a
# program at a time; --fair-sched=yes hands that turn on in order, so that a thread holding a
# lock is not starved by threads that keep taking the turn back (seen on many cores: property
# writers timing out on their lock for minutes).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${1:-build/default}"
jobs="${KIV_JOBS:-$(nproc)}"
runs="${KIV_VALGRIND_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}"
time_limit="${KIV_VALGRIND_TIMEOUT:-900}"

"$(dirname "$0")/install_deps.sh" build tests valgrind

# Configured every time, also when the folder exists: test folders that appeared since the last
# run are picked up only by a new configure. In a tree that is built already, as after the test
# command's default stage, the build has nothing to do.
cmake --preset default -B "${build_dir}" >/dev/null
cmake --build "${build_dir}" --parallel "${jobs}"

log_dir="${build_dir}/valgrind-logs"
rm -rf "${log_dir}"
mkdir -p "${log_dir}"

# Test programs: the ELF executables under tests/, outside CMake's own folders.
programs=()
while IFS= read -r -d '' file; do
    if [ "$(head -c 4 "${file}" | od -An -c | tr -d ' ')" = '177ELF' ] &&
        ! readelf -d "${file}" 2>/dev/null | grep -q '(SONAME)'; then
        programs+=("${file}")
    fi
done < <(find "${build_dir}/tests" -path '*/CMakeFiles' -prune -o -type f -perm -u+x -print0 | sort -z)

demo="${build_dir}/examples/kivfagent_demo"
if [ -x "${demo}" ]; then
    programs+=("${demo}")
else
    echo "note: ${demo} not built, skipped"
fi

if [ ${#programs[@]} -eq 0 ]; then
    echo "no test programs found under ${build_dir}/tests" >&2
    exit 1
fi

# The demo and any program that is not a test (test programs make a folder of their own) use a
# host runtime folder of this run's, never the user's property area.
runtime_dir="$(mktemp -d /tmp/kiv-valgrind-XXXXXX)"
trap 'rm -rf "${runtime_dir}"' EXIT
export KIV_HOST_RUNTIME_DIR="${runtime_dir}"

# Memcheck runs the threads of a program one at a time, so each run keeps one core busy: runs
# go side by side, one per core (at most 8, each takes some hundreds of MB).
run() {
    local program="$1" name log args=()
    name="$(basename "${program}")"
    log="${log_dir}/${name}.log"
    # Google Test programs: death tests must re-execute the program rather than fork it.
    if grep -qa 'death_test_style' "${program}"; then
        args=(--gtest_death_test_style=threadsafe)
    fi
    local status=0 started="${SECONDS}" verdict
    timeout --signal=TERM --kill-after=30 "${time_limit}" \
        valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite,indirect \
        --error-exitcode=99 --trace-children=no --child-silent-after-fork=yes --fair-sched=yes --log-file="${log}" \
        "${program}" "${args[@]}" >"${log_dir}/${name}.out" 2>&1 || status=$?
    # Progress as each run ends (the full report follows when all have); the lock keeps the
    # count of ended runs right when two end at once.
    case "${status}" in
    0) verdict="no memcheck error" ;;
    99) verdict="memcheck errors" ;;
    124 | 137) verdict="stopped after ${time_limit} s" ;;
    *) verdict="exit status ${status}" ;;
    esac
    {
        flock 9
        echo "${status}" >"${log_dir}/${name}.status"
        printf '[%d/%d] %s: %s, %d s\n' "$(find "${log_dir}" -name '*.status' | wc -l)" \
            "${#programs[@]}" "${name}" "${verdict}" "$((SECONDS - started))"
    } 9>>"${log_dir}/progress.lock"
}

echo "running ${#programs[@]} programs under memcheck, ${runs} at a time"
running=0
for program in "${programs[@]}"; do
    if [ "${running}" -ge "${runs}" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    run "${program}" &
    running=$((running + 1))
done
wait

# The reports, in the order of the programs.
failed=()
for program in "${programs[@]}"; do
    name="$(basename "${program}")"
    log="${log_dir}/${name}.log"
    status="$(cat "${log_dir}/${name}.status")"
    echo "=== ${name}"
    grep -E 'ERROR SUMMARY|LEAK SUMMARY|definitely lost:|indirectly lost:|possibly lost:|still reachable:|suppressed:|All heap blocks were freed' \
        "${log}" | sed -e 's/^==[0-9]*== *//' -e 's/^/    /'
    lost="$(grep -E '(definitely|indirectly) lost: [1-9]' "${log}" || true)"
    if [ "${status}" -eq 99 ] || [ -n "${lost}" ]; then
        echo "    FAILED: memcheck errors or losses (${log})"
        failed+=("${name}")
    elif [ "${status}" -eq 124 ] || [ "${status}" -eq 137 ]; then
        echo "    FAILED: still running after ${time_limit} s, stopped (output in ${log_dir}/${name}.out)"
        tail -n 3 "${log_dir}/${name}.out" | sed -e 's/^/    | /'
        failed+=("${name}")
    elif [ "${status}" -ne 0 ]; then
        echo "    FAILED: exit status ${status} (output in ${log_dir}/${name}.out)"
        tail -n 20 "${log_dir}/${name}.out" | sed -e 's/^/    | /'
        failed+=("${name}")
    fi
done

echo
if [ ${#failed[@]} -ne 0 ]; then
    echo "valgrind: ${#failed[@]} of ${#programs[@]} runs failed: ${failed[*]}"
    exit 1
fi
echo "valgrind: all ${#programs[@]} runs clean"
