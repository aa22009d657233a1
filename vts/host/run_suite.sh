#!/usr/bin/env bash
# Runs the conformance suite on the host against a service daemon of its own, in a runtime folder
# of its own, and checks the outcome.
#
#   run_suite.sh LSHAL SUITE pass FILTER -- DAEMON [ARG...]
#   run_suite.sh LSHAL SUITE fail FILTER MESSAGE [MESSAGE...] -- DAEMON [ARG...]
#
# @ROOT@ in the daemon's arguments becomes a fresh, empty directory. The daemon must write one
# line to standard output once it serves the "kivsyshal" instance. Before the suite runs, lshal
# must list @1.2::IKivsyshal/kivsyshal served by the daemon's pid; after the daemon has been
# killed, it must list it no more (a socket left behind is no instance).
#   pass: the tests that FILTER selects (gtest's --gtest_filter) run, at least one, and pass.
#   fail: each test that FILTER selects fails, and the output names each MESSAGE.
# The daemon may die during the run (the suite then says so). Whatever the outcome, the suite's
# own account of it is shown: its failures, or its output when it ended without its summary.
set -uo pipefail

lshal="$1"
suite="$2"
expect="$3"
filter="$4"
messages=()
shift 4
if [ "${expect}" = fail ]; then
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        messages+=("$1")
        shift
    done
fi
[ $# -gt 1 ] && [ "$1" = "--" ] && { [ "${expect}" = pass ] || [ ${#messages[@]} -gt 0 ]; } || {
    echo "usage: run_suite.sh LSHAL SUITE pass|fail FILTER [MESSAGE...] -- DAEMON [ARG...]" >&2
    exit 2
}
shift

work="$(mktemp -d /tmp/kiv-vts-XXXXXX)"
daemon_pid=""
cleanup() {
    if [ -n "${daemon_pid}" ]; then
        kill -KILL "${daemon_pid}" 2>/dev/null
        wait "${daemon_pid}" 2>/dev/null
    fi
    rm -rf "${work}"
}
trap cleanup EXIT
export KIV_HOST_RUNTIME_DIR="${work}/runtime"
mkdir "${work}/root"

daemon=()
for arg in "$@"; do daemon+=("${arg//@ROOT@/${work}/root}"); done

fail() {
    echo "FAIL: $*"
    for log in suite.out daemon.err; do
        if [ -f "${work}/${log}" ]; then
            echo "---- ${log} (last 80 lines)"
            tail -n 80 "${work}/${log}"
        fi
    done
    exit 1
}

# What the suite said: the failure lines of its tests, each with the message above it.
suite_said() {
    grep -E -B12 '^\[  FAILED  \] .*\([0-9]+ ms\)$' "${work}/suite.out" |
        grep -vE '^\[ (RUN|      OK) ' | head -n 60
}

# The daemon's ready line comes through a pipe: no polling, and a bound only against a hang.
mkfifo "${work}/ready"
"${daemon[@]}" >"${work}/ready" 2>"${work}/daemon.err" &
daemon_pid=$!
exec 3<"${work}/ready"
read -r -t 60 -u 3 ready_line || fail "${daemon[0]} did not become ready within 60 s"
echo "${ready_line}"

instance="vendor.ruv.hardware.kivsyshal@1.2::IKivsyshal/kivsyshal"
listing="$("${lshal}")" || fail "lshal failed"
echo "${listing}" | grep -Eq "^${instance} +${daemon_pid} " ||
    fail "lshal does not list ${instance} served by pid ${daemon_pid}:
${listing}"

"${suite}" --gtest_filter="${filter}" >"${work}/suite.out" 2>&1
status=$?

daemon_status="still serving"
if ! kill -0 "${daemon_pid}" 2>/dev/null; then
    wait "${daemon_pid}" 2>/dev/null
    daemon_status="ended during the run with status $?"
fi
kill -KILL "${daemon_pid}" 2>/dev/null
wait "${daemon_pid}" 2>/dev/null
daemon_pid=""
listing="$("${lshal}")" || fail "lshal failed once the daemon was killed"
if echo "${listing}" | grep -q "^${instance} "; then
    fail "lshal still lists ${instance} after its server was killed:
${listing}"
fi

ran="$(sed -nE 's/^\[==========\] ([0-9]+) tests? from .* ran\..*/\1/p' "${work}/suite.out")"
if [ -z "${ran}" ]; then
    if [ "${status}" -gt 128 ]; then
        fail "the suite was ended by signal $((status - 128)) before its summary (daemon ${daemon_status})"
    fi
    fail "the suite ended with status ${status} before its summary (daemon ${daemon_status})"
fi
[ "${ran}" -gt 0 ] || fail "the suite ran no test (filter ${filter})"
if [ "${expect}" = pass ]; then
    if [ "${status}" -ne 0 ]; then
        echo "the suite said:"
        suite_said
        fail "the suite failed against ${daemon[0]} (daemon ${daemon_status})"
    fi
    echo "PASS: ${ran} tests passed against ${daemon[*]}"
    exit 0
fi
failed="$(grep -E '^\[  FAILED  \] .*, where GetParam' "${work}/suite.out" | sed 's/,.*//' |
    sort -u | wc -l)"
[ "${status}" -ne 0 ] && [ "${failed}" -eq "${ran}" ] ||
    fail "expected each of the ${ran} selected tests to fail against ${daemon[*]}; ${failed} did"
for message in "${messages[@]}"; do
    grep -qF -- "${message}" "${work}/suite.out" ||
        fail "the failure does not say \"${message}\""
done
echo "the suite said:"
suite_said
echo "PASS: the suite fails against ${daemon[*]} (daemon ${daemon_status}), saying:"
printf '    "%s"\n' "${messages[@]}"
