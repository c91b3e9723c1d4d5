#!/usr/bin/env bash
# Runs the test suite against the three modules built with AddressSanitizer
# and UndefinedBehaviorSanitizer, leak detection on: clang++ and its runtime
# by default, or g++ and libasan with SANITIZE_CXX=g++.
#
#   tools/sanitize.sh build        the CMake preset sanitize: the modules in
#                                  build/sanitize/site/
#   tools/sanitize.sh test [ARGS...]
#                                  python -m pytest ARGS... (default: tests)
#                                  on those modules, ASan preloaded
#   tools/sanitize.sh all [ARGS...]
#                                  build, then test
#
# The interpreter is the plain one of `python` (PYTHON overrides it), with
# the sanitizer runtime preloaded, as are the interpreters that the tests
# start (tools/sanitize_site/); only the modules are instrumented. PYTHONMALLOC=malloc sends every block of the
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

NAME=sanitize
# shellcheck source=tools/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
OUT="$ROOT/build/sanitize"
# The interpreter's own executable: `python` may be a wrapper script (pyenv's
# shims are), and the shell and tools it runs must not get the ASan runtime.
PYTHON=$("${PYTHON:-python}" -c 'import sys; print(sys.executable)')

cmd_build() {
    cmake_build sanitize -DPython_EXECUTABLE="$PYTHON" \
        ${SANITIZE_CXX:+-DCMAKE_CXX_COMPILER="$SANITIZE_CXX"}
    cmake --install "$OUT" >/dev/null
    say "built the modules into ${OUT#"$ROOT"/}/site"
}

# pytest under ASan, with the runtime that the build named. Every
# interpreter of the run, the tests' own included, gets it through
# tools/sanitize_site/sitecustomize.py, which also takes it out of the
# environment of the other programs that the tests start.
run_pytest() {
    [[ -f $OUT/asan_runtime ]] || die "not built: run '$0 build' first"
    local runtime
    runtime=$(<"$OUT/asan_runtime")
    [[ -f $runtime ]] || die "no AddressSanitizer runtime at $runtime"
    PYTHONMALLOC=malloc \
    PYTHONPATH="$ROOT/tools/sanitize_site:$OUT/site${PYTHONPATH:+:$PYTHONPATH}" \
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:abort_on_error=1 \
    LSAN_OPTIONS=suppressions="$ROOT/tools/lsan.supp":print_suppressions=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1 \
    SANITIZE_RUNTIME="$runtime" LD_PRELOAD="$runtime" \
        "$PYTHON" -m pytest "$@"
}

cmd_test() {
    cd "$ROOT"
    suite_arguments "$@"
    run_pytest -p no:cacheprovider --capture=sys \
        --deselect tests/test_package.py::test_needs_only_the_c_library "${SUITE[@]}"
}

cmd_all() {
    cmd_build
    cmd_test "$@"
}

dispatch "$@"
