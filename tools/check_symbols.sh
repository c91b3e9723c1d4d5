#!/usr/bin/env bash
# Checks built extension modules: each exports exactly PyInit_<name> (the
# name being the file name up to its first dot), needs no shared library but
# the C library, and, for a PyPy build (suffix with "pypy"), reaches the
# Python/C API only through PyPy-prefixed symbols.
#
#   tools/check_symbols.sh build/pypy32/slidepack.pypy39-pp73-x86-linux-gnu.so ...
set -euo pipefail

(($#)) || { echo "usage: $0 MODULE.so..." >&2; exit 2; }

fail=0
complain() { echo "check_symbols: $1: $2" >&2; fail=1; }

for file in "$@"; do
    name=$(basename "$file")
    name=${name%%.*}

    exported=$(nm -D --defined-only "$file" | awk '{print $NF}' | sort)
    [[ $exported == "PyInit_$name" ]] ||
        complain "$file" "exports $(echo $exported) instead of PyInit_$name alone"

    needed=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
    for library in $needed; do
        [[ $library == libc.so.* ]] ||
            complain "$file" "needs $library"
    done

    if [[ $file == *pypy* ]]; then
        api=$(nm -D --undefined-only "$file" | awk '{print $NF}' | grep -E '^_?Py' || true)
        plain=$(grep -Ev '^_?PyPy' <<<"$api" || true)
        [[ -z $plain ]] ||
            complain "$file" "binds to unprefixed $(echo $plain)"
        [[ -n $api ]] ||
            complain "$file" "uses no PyPy symbol at all"
    fi
done
exit "$fail"
