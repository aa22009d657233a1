#!/usr/bin/env bash
# Installs what the caller is about to run when it is missing (as root, through apt-get); does
# nothing when everything is there. Each argument names a set:
#
#   build      a C and C++ compiler (g++), CMake and Ninja: enough for the library, the host layer,
#              the reference service, the tools and the example client
#   tests      what the default tree adds to that: Google Test and Google Mock, Google Benchmark
#              (the tree builds the benchmarks), readelf and nm (binutils) and pkg-config
#   fuzz       clang, for the fuzz preset
#   format     clang-format 14
#   valgrind   valgrind
#
#   scripts/install_deps.sh build tests
set -euo pipefail
if [ $# -eq 0 ]; then
    echo "usage: $0 build|tests|fuzz|format|valgrind..." >&2
    exit 2
fi
missing=()
for set in "$@"; do
    case "${set}" in
    build)
        command -v cmake >/dev/null || missing+=(cmake)
        command -v ninja >/dev/null || missing+=(ninja-build)
        { command -v g++ >/dev/null && command -v gcc >/dev/null; } || missing+=(g++)
        ;;
    tests)
        [ -e /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
        [ -e /usr/include/gmock/gmock.h ] || missing+=(libgmock-dev)
        [ -e /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
        { command -v nm >/dev/null && command -v readelf >/dev/null; } || missing+=(binutils)
        command -v pkg-config >/dev/null || missing+=(pkg-config)
        ;;
    fuzz)
        command -v clang++ >/dev/null || missing+=(clang)
        ;;
    format)
        { command -v clang-format-14 >/dev/null ||
            clang-format --version 2>/dev/null | grep -q 'clang-format version 14\.'; } ||
            missing+=(clang-format-14)
        ;;
    valgrind)
        command -v valgrind >/dev/null || missing+=(valgrind)
        ;;
    *)
        echo "$0: no set named '${set}' (build, tests, fuzz, format, valgrind)" >&2
        exit 2
        ;;
    esac
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages: ${missing[*]} (install them, or run as root)" >&2
        exit 1
    fi
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
fi
