#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds and runs consumer/consumer.c against
# the installed package twice: through find_package(kiv_file_agent) and through pkg-config. Then
# the same for the service SDK: the example service (examples/service) is built through
# find_package(kivsyshal_host) and through pkg-config, and the installed conformance suite runs
# against each build with the installed run_suite.sh and lshal.
# Run by CTest; tests/packaging/CMakeLists.txt sets the KIV_* variables below. In sanitized
# builds the consumers are compiled and linked with the build's own flags, so that the sanitizer
# runtime the installed libraries need is loaded first.
set -euo pipefail

: "${KIV_CMAKE:?}" "${KIV_BUILD_DIR:?}" "${KIV_CONSUMER_DIR:?}" "${KIV_VERSION:?}"
: "${KIV_GENERATOR:?}" "${KIV_C_COMPILER:?}" "${KIV_CXX_COMPILER:?}"
: "${KIV_SERVICE_CONSUMER_DIR:?}" "${KIV_EXAMPLE_SERVICE:?}"
read -ra c_flags <<<"${KIV_C_FLAGS:-}"
read -ra cxx_flags <<<"${KIV_CXX_FLAGS:-}"
read -ra link_flags <<<"${KIV_EXE_LINKER_FLAGS:-}"

work=$(mktemp -d "${TMPDIR:-/tmp}/kiv_install_test.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# Runs a command quietly; shows its output when it fails.
quiet() {
    local log="$work/step.log"
    if ! "$@" >"$log" 2>&1; then
        cat "$log" >&2
        fail "$*"
    fi
}

echo "--- install into a temporary prefix"
quiet "$KIV_CMAKE" --install "$KIV_BUILD_DIR" --prefix "$prefix"
lib="$prefix/lib/libkiv_file_agent.so"
if [ ! -f "$lib" ] || [ -L "$lib" ]; then fail "no regular file lib/libkiv_file_agent.so"; fi
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
[ "$soname" = "libkiv_file_agent.so" ] || fail "SONAME is '$soname', not libkiv_file_agent.so"
[ -f "$prefix/include/kiv_file_agent.h" ] || fail "no include/kiv_file_agent.h"

echo "--- consumer through find_package(kiv_file_agent)"
quiet "$KIV_CMAKE" -S "$KIV_CONSUMER_DIR" -B "$work/find_package" -G "$KIV_GENERATOR" \
    ${KIV_MAKE_PROGRAM:+"-DCMAKE_MAKE_PROGRAM=$KIV_MAKE_PROGRAM"} \
    "-DCMAKE_C_COMPILER=$KIV_C_COMPILER" \
    "-DCMAKE_C_FLAGS=${KIV_C_FLAGS:-}" \
    ${KIV_CXX_COMPILER:+"-DCMAKE_CXX_COMPILER=$KIV_CXX_COMPILER"} \
    "-DCMAKE_CXX_FLAGS=${KIV_CXX_FLAGS:-}" \
    "-DCMAKE_EXE_LINKER_FLAGS=${KIV_EXE_LINKER_FLAGS:-}" \
    "-DCMAKE_PREFIX_PATH=$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    "-DKIV_EXPECTED_VERSION=$KIV_VERSION"
found=$(sed -n 's/^kiv_file_agent_DIR:PATH=//p' "$work/find_package/CMakeCache.txt")
[ "$found" = "$prefix/lib/cmake/kiv_file_agent" ] || fail "find_package used '$found'"
quiet "$KIV_CMAKE" --build "$work/find_package"
# No library path: the consumer's RPATH finds the library, whose $ORIGIN finds the host layer.
env -u LD_LIBRARY_PATH "$work/find_package/consumer" || fail "find_package consumer"
[ -f "$prefix/include/kiv_file_agent_test.h" ] || fail "no include/kiv_file_agent_test.h"
# The tester's client on a host made a reference device with a callback code, in a runtime folder
# of its own, through the installed setprop.
export KIV_HOST_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$KIV_HOST_RUNTIME_DIR"
quiet "$prefix/bin/setprop" ro.product.manufacturer DRAVENTO
quiet "$prefix/bin/setprop" ro.product.model "reference board for arm64"
quiet "$prefix/bin/setprop" vendor.ruv.yurn.test.lub.cb.code 5
env -u LD_LIBRARY_PATH "$work/find_package/tester" || fail "find_package tester"
unset KIV_HOST_RUNTIME_DIR

echo "--- consumer through pkg-config"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
version=$(pkg-config --modversion kiv_file_agent) || fail "pkg-config does not find the package"
[ "$version" = "$KIV_VERSION" ] || fail "pkg-config version is '$version', not $KIV_VERSION"
read -ra pc_flags <<<"$(pkg-config --cflags --libs kiv_file_agent)"
quiet "$KIV_C_COMPILER" "${c_flags[@]}" -Wall -Wextra -Werror -o "$work/consumer_pc" \
    "$KIV_CONSUMER_DIR/consumer.c" "${pc_flags[@]}" "${link_flags[@]}"
LD_LIBRARY_PATH="$prefix/lib" "$work/consumer_pc" || fail "pkg-config consumer"

echo "--- the service SDK in the prefix"
for file in bin/lshal bin/VtsHalKivsyshalV1_2TargetTest bin/run_suite.sh \
    include/kivsyshal_host/vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h \
    include/kivsyshal_host/hidl/HidlTransportSupport.h include/kivsyshal_host/hidl/GtestPrinter.h \
    include/kivsyshal_host/hwbinder/IPCThreadState.h include/kivsyshal_host/log/log.h \
    lib/libhost_kivsyshal.so; do
    [ -f "$prefix/$file" ] || fail "no $file"
done
# The SDK's headers stay in their own folder: nothing of the platform's lands in include/.
for shadowing in hidl utils log vendor; do
    [ ! -e "$prefix/include/$shadowing" ] || fail "include/$shadowing shadows the system's"
done

# Runs the installed suite against a service daemon, in a runtime folder of its own.
run_suite() {
    quiet env -u LD_LIBRARY_PATH bash "$prefix/bin/run_suite.sh" "$prefix/bin/lshal" \
        "$prefix/bin/VtsHalKivsyshalV1_2TargetTest" pass '*' -- "$@"
}

echo "--- example service through find_package(kivsyshal_host)"
quiet "$KIV_CMAKE" -S "$KIV_SERVICE_CONSUMER_DIR" -B "$work/service_find_package" \
    -G "$KIV_GENERATOR" ${KIV_MAKE_PROGRAM:+"-DCMAKE_MAKE_PROGRAM=$KIV_MAKE_PROGRAM"} \
    "-DCMAKE_CXX_COMPILER=$KIV_CXX_COMPILER" \
    "-DCMAKE_CXX_FLAGS=${KIV_CXX_FLAGS:-}" \
    "-DCMAKE_EXE_LINKER_FLAGS=${KIV_EXE_LINKER_FLAGS:-}" \
    "-DCMAKE_PREFIX_PATH=$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    "-DKIV_EXPECTED_VERSION=$KIV_VERSION" \
    "-DKIV_EXAMPLE_SERVICE=$KIV_EXAMPLE_SERVICE"
found=$(sed -n 's/^kivsyshal_host_DIR:PATH=//p' "$work/service_find_package/CMakeCache.txt")
[ "$found" = "$prefix/lib/cmake/kivsyshal_host" ] || fail "find_package used '$found'"
quiet "$KIV_CMAKE" --build "$work/service_find_package"
run_suite "$work/service_find_package/example_kivsyshald"

echo "--- example service through pkg-config"
version=$(pkg-config --modversion kivsyshal_host) || fail "pkg-config does not find kivsyshal_host"
[ "$version" = "$KIV_VERSION" ] || fail "kivsyshal_host's version is '$version', not $KIV_VERSION"
read -ra pc_flags <<<"$(pkg-config --cflags --libs kivsyshal_host)"
quiet "$KIV_CXX_COMPILER" -std=c++17 "${cxx_flags[@]}" -Wall -Wextra -Werror \
    -o "$work/example_kivsyshald_pc" "$KIV_EXAMPLE_SERVICE" "${pc_flags[@]}" "${link_flags[@]}" \
    "-Wl,-rpath,$prefix/lib"
run_suite "$work/example_kivsyshald_pc"
