#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds and runs consumer/consumer.c against
# the installed package twice: through find_package(kiv_file_agent) and through pkg-config.
# Run by CTest; tests/packaging/CMakeLists.txt sets the KIV_* variables below. In sanitized
# builds the consumer is compiled and linked with the build's own flags, so that the sanitizer
# runtime the installed libraries need is loaded first.
set -euo pipefail

: "${KIV_CMAKE:?}" "${KIV_BUILD_DIR:?}" "${KIV_CONSUMER_DIR:?}" "${KIV_VERSION:?}"
: "${KIV_GENERATOR:?}" "${KIV_C_COMPILER:?}"
read -ra c_flags <<<"${KIV_C_FLAGS:-}"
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
