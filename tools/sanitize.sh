#!/usr/bin/env bash
# Runs the test suite against the three modules built with AddressSanitizer
# and UndefinedBehaviorSanitizer, leak detection on: clang++ and its runtime
# by default, or g++ and libasan with SANITIZE_CXX=g++.
#
#   tools/sanitize.sh build        build/asan/<module><EXT_SUFFIX>
#   tools/sanitize.sh test [ARGS...]
#                                  python -m pytest ARGS... (default: tests)
#                                  on those modules, ASan preloaded
#   tools/sanitize.sh all [ARGS...]
#                                  build, then test
#
# The modules are built with PACKCODECS_CHECKS, which turns on the match
# finders' checks of their invariants. The interpreter is the plain one of `python` (PYTHON overrides it); only the
# modules are instrumented. PYTHONMALLOC=malloc sends every block of the
# interpreter's allocator, the modules' buffers included, through malloc, so
# that ASan guards each one at its exact size and LeakSanitizer sees it. Any
# report (a bad read or write, undefined behaviour, a leak not listed in
# tools/lsan.supp) aborts the run with a non-zero status; pytest's fault
# handler then names the test. tools/lsan.supp names only functions of the
# interpreter that allocate for the interpreter itself, never the modules'.
#
# The release build's own link test (needs only the C library) is left out:
# these modules need the sanitizer runtime too. A bytes object keeps a zero
# byte after its data, so a read of one byte past an input goes unseen here;
# the fuzz targets (fuzz/), whose buffers have their exact size, catch it.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OUT="$ROOT/build/asan"
MODULES=(slidepack tailpack sundrypack)
# The interpreter's own executable: `python` may be a wrapper script (pyenv's
# shims are), and the shell and tools it runs must not get the ASan runtime.
PYTHON=$("${PYTHON:-python}" -c 'import sys; print(sys.executable)')
CXX=${SANITIZE_CXX:-clang++}

say() { printf 'sanitize: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

python_config() {
    "$PYTHON" -c "import sysconfig; print(sysconfig.$1)"
}

build_module() {
    local module=$1 include=$2 suffix=$3
    local script="$OUT/$module.map"
    printf '{\n  global: PyInit_%s;\n  local: *;\n};\n' "$module" >"$script"
    shopt -s nullglob
    local sources=("$ROOT"/common/*.cpp "$ROOT/$module"/*.cpp)
    shopt -u nullglob
    "$CXX" -std=c++17 -O1 -g -fno-omit-frame-pointer -Wall -Wextra -fPIC -shared -DPACKCODECS_CHECKS \
        -fno-exceptions -fno-rtti -fvisibility=hidden \
        -fsanitize=address,undefined -fno-sanitize-recover=undefined $(runtime_flags) \
        -I"$include" -I"$ROOT" -Wl,--version-script="$script" \
        -o "$OUT/$module$suffix.tmp" "${sources[@]}"
    mv "$OUT/$module$suffix.tmp" "$OUT/$module$suffix"
    [[ ! -f $ROOT/$module/$module.pyi ]] || cp "$ROOT/$module/$module.pyi" "$OUT/"
}

is_clang() { "$CXX" --version | grep -q clang; }

# Modules rely on the runtime that the interpreter has preloaded.
runtime_flags() {
    if is_clang; then echo -shared-libasan; fi
}

runtime_library() {
    if is_clang; then
        "$CXX" -print-file-name="libclang_rt.asan-$(uname -m).so"
    else
        "$CXX" -print-file-name=libasan.so
    fi
}

cmd_build() {
    local include suffix module pids=() failed=0
    include=$(python_config "get_paths()['include']")
    suffix=$(python_config "get_config_var('EXT_SUFFIX')")
    mkdir -p "$OUT"
    for module in "${MODULES[@]}"; do
        build_module "$module" "$include" "$suffix" &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
    ((failed == 0)) || die "build failed"
    say "built ${MODULES[*]} into ${OUT#"$ROOT"/}"
}

# The interpreter under ASan. LD_PRELOAD is dropped from the environment
# once the interpreter runs, so that the programs the tests start (the
# compiler of the reference encoders, nm, readelf) run uninstrumented.
run_python() {
    local runtime
    runtime=$(runtime_library)
    [[ -f $runtime ]] || die "no AddressSanitizer runtime for $CXX"
    PYTHONMALLOC=malloc \
    PYTHONPATH="$OUT${PYTHONPATH:+:$PYTHONPATH}" \
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:abort_on_error=1 \
    LSAN_OPTIONS=suppressions="$ROOT/tools/lsan.supp":print_suppressions=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1 \
    LD_PRELOAD="$runtime" \
        "$PYTHON" -c 'import os, runpy, sys
del os.environ["LD_PRELOAD"]
sys.argv[0] = "pytest"
runpy.run_module("pytest", run_name="__main__", alter_sys=True)' "$@"
}

cmd_test() {
    cd "$ROOT"
    local paths=(tests) arg
    for arg; do
        [[ $arg == -* || ! -e ${arg%%::*} ]] || paths=()
    done
    run_python -p no:cacheprovider --capture=sys --deselect tests/test_package.py::test_needs_only_the_c_library \
        "${paths[@]}" "$@"
}

usage() {
    sed -n '2,11s/^# \{0,1\}//p' "$0" >&2
    exit 2
}

(($#)) || usage
command=$1
shift
case $command in
    build) cmd_build ;;
    test) cmd_test "$@" ;;
    all) cmd_build; cmd_test "$@" ;;
    *) usage ;;
esac
