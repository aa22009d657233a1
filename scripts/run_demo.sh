#!/usr/bin/env bash
# Builds the daemon and the example client (and what they link, nothing else) in build/demo, a
# tree without the tests and benchmarks, so that it needs only a compiler, CMake and Ninja, and
# runs the client end to end against the reference service, in a fresh host runtime folder of its
# own (never yours: a test property left set there would change what the demo sees).
#
#   scripts/run_demo.sh              the service runs as its own process: kivsyshald is started,
#                                    the example client runs against it as a separate process (a
#                                    download, a cancel, an upload), then the daemon is stopped
#                                    with SIGTERM
#   scripts/run_demo.sh --embedded [DIR]
#                                    the example client with the service inside its own process
#                                    (its temporary root in DIR, default /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh build
bin=build/demo
cmake --preset default -B "${bin}" -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_BENCHMARKS=OFF >/dev/null
embedded=false
if [ "${1:-}" = "--embedded" ]; then
    embedded=true
    shift
fi
targets=(kivsyshald kivfagent_demo)
"${embedded}" && targets=(kivfagent_demo)
echo "=== building ${targets[*]} and the libraries they link, in ${bin}"
cmake --build "${bin}" --target "${targets[@]}"

work="$(mktemp -d /tmp/kivfagent_run.XXXXXX)"  # 0700
daemon_pid=""
cleanup() {
    if [ -n "${daemon_pid}" ] && kill -0 "${daemon_pid}" 2>/dev/null; then
        kill -KILL "${daemon_pid}" 2>/dev/null || true
    fi
    rm -rf "${work}"
}
trap cleanup EXIT

export KIV_HOST_RUNTIME_DIR="${work}/runtime"
mkdir -m 700 "${KIV_HOST_RUNTIME_DIR}"

if "${embedded}"; then
    echo "=== running the example client with the service in its process (runtime folder ${KIV_HOST_RUNTIME_DIR})"
    "${bin}/examples/kivfagent_demo" "$@"
    exit
fi

mkdir -m 700 "${work}/root"
mkfifo "${work}/ready"

echo "=== starting kivsyshald (runtime folder ${KIV_HOST_RUNTIME_DIR})"
"${bin}/reference_service/kivsyshald" --root "${work}/root" >"${work}/ready" &
daemon_pid=$!
exec 3<"${work}/ready"
if ! read -r -t 20 -u 3 line || [ "${line}" != "kivsyshald: ready" ]; then
    echo "kivsyshald did not start" >&2
    exit 1
fi
exec 3<&-

echo "=== running the example client against it, in a process of its own"
status=0
"${bin}/examples/kivfagent_demo" --service-root "${work}/root" || status=$?

echo "=== stopping kivsyshald"
kill -TERM "${daemon_pid}"
daemon_status=0
wait "${daemon_pid}" || daemon_status=$?
daemon_pid=""
if [ "${daemon_status}" -ne 0 ]; then
    echo "kivsyshald ended with status ${daemon_status}" >&2
    status=1
fi
# The folder keeps the property area; only the daemon's sockets must be gone.
left="$(find "${KIV_HOST_RUNTIME_DIR}" -type s)"
if [ -n "${left}" ]; then
    echo "kivsyshald left its sockets behind: ${left}" >&2
    status=1
fi
[ "${status}" -eq 0 ] && echo "=== demo against the service process succeeded"
exit "${status}"
