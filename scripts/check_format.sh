#!/usr/bin/env bash
# Checks that every C and C++ file of the tree is formatted as the tree's .clang-format says, with
# clang-format 14 (other versions format some constructs differently). Lists each file that is
# not and fails; prints nothing else. To fix them: scripts/check_format.sh --fix
#
# scripts/install_deps.sh format installs clang-format 14 when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=""
for candidate in clang-format-14 clang-format; do
    if command -v "${candidate}" >/dev/null &&
        "${candidate}" --version | grep -q 'clang-format version 14\.'; then
        clang_format="${candidate}"
        break
    fi
done
if [ -z "${clang_format}" ]; then
    echo "clang-format 14 is missing (scripts/install_deps.sh format installs it)" >&2
    exit 1
fi

# The files git tracks, and those it does not ignore, outside the build folders.
files=()
while IFS= read -r -d '' file; do
    files+=("${file}")
done < <(git ls-files -z --cached --others --exclude-standard -- \
    '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp')
if [ ${#files[@]} -eq 0 ]; then
    echo "no C or C++ files found" >&2
    exit 1
fi

if [ "${1:-}" = "--fix" ]; then
    "${clang_format}" -i --style=file "${files[@]}"
    exit 0
fi

unformatted=()
for file in "${files[@]}"; do
    if [ -f "${file}" ] &&
        ! "${clang_format}" --style=file --dry-run --Werror "${file}" >/dev/null 2>&1; then
        unformatted+=("${file}")
    fi
done
if [ ${#unformatted[@]} -ne 0 ]; then
    echo "not formatted as .clang-format says (fix: scripts/check_format.sh --fix):" >&2
    printf '    %s\n' "${unformatted[@]}" >&2
    exit 1
fi
echo "clang-format: all ${#files[@]} C and C++ files formatted"
