#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them.
#
#   fuzz/run.sh build              the CMake preset fuzz: every target of
#                                  fuzz/CMakeLists.txt into build/fuzz/
#   fuzz/run.sh replay             each target over its seeds in fuzz/corpus/
#   fuzz/run.sh run [SECONDS] [TARGET...] [-- LIBFUZZER-FLAGS...]
#                                  each target for SECONDS (default 60), new
#                                  inputs kept in build/fuzz/corpus/; for
#                                  several cores on one target: -- -fork=N
#   fuzz/run.sh ci                 build, replay, then run for 60 s each
#   fuzz/run.sh long [SECONDS] [PARALLEL]
#                                  each target once, for 10 million runs or
#                                  SECONDS (default 1200), whichever ends first,
#                                  PARALLEL targets at a time (default 3)
#
# FUZZ_PARALLEL sets how many targets `run` and `ci` fuzz at a time (default:
# the number of cores, at most 2). FUZZ_M32=1 builds and runs the targets
# for 32-bit x86, the PyPy host's: the preset fuzz32, in build/fuzz32/.
# FUZZ_CXX names another clang++ than the preset's.
#
# Any finding (a sanitizer report, a failed check, a crash, a timeout,
# running out of memory) ends the command with a non-zero status; the input
# that caused it is written to build/fuzz/findings/<target>/. Copy such an
# input into fuzz/corpus/<target>/ to keep it as a regression case.
set -euo pipefail

NAME=fuzz
# shellcheck source=tools/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../tools/lib.sh"
PRESET=fuzz${FUZZ_M32:+32}
OUT="$ROOT/build/$PRESET"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

cmd_build() {
    cmake_build "$PRESET" ${FUZZ_CXX:+-DCMAKE_CXX_COMPILER="$FUZZ_CXX"}
    say "built the targets into ${OUT#"$ROOT"/}"
}

# Sets TARGETS, and each one's longest input in MAX_LEN, from the build tree.
declare -a TARGETS
declare -A MAX_LEN
require_built() {
    local manifest="$OUT/fuzz_targets.txt" target max_len
    [[ -f $manifest ]] || die "not built: run '$0 build' first"
    TARGETS=()
    MAX_LEN=()
    while read -r target max_len; do
        [[ -x $OUT/$target ]] || die "$target is not built: run '$0 build' first"
        TARGETS+=("$target")
        MAX_LEN[$target]=$max_len
    done <"$manifest"
}

# Runs each seed once: a fault that a seed once found must stay fixed.
cmd_replay() {
    require_built
    local target failed=0 seeds
    for target in "${TARGETS[@]}"; do
        seeds=("$ROOT/fuzz/corpus/$target"/*)
        [[ -e ${seeds[0]} ]] || die "no seeds in fuzz/corpus/$target"
        if "$OUT/$target" -timeout=10 "${seeds[@]}" >"$OUT/$target.replay.log" 2>&1; then
            say "replay $target: ${#seeds[@]} inputs, no finding"
        else
            say "replay $target: FINDING, see ${OUT#"$ROOT"/}/$target.replay.log"
            tail -n 30 "$OUT/$target.replay.log" >&2
            failed=1
        fi
    done
    return "$failed"
}

# One fuzzing session of a target; its log goes to build/fuzz/<target>.log,
# its exit status to build/fuzz/<target>.status.
fuzz_target() {
    local target=$1
    shift
    local corpus="$OUT/corpus/$target" findings="$OUT/findings/$target"
    mkdir -p "$corpus" "$findings"
    local status=0
    "$OUT/$target" -max_len="${MAX_LEN[$target]}" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$findings/" "$@" "$corpus" "$ROOT/fuzz/corpus/$target" \
        >"$OUT/$target.log" 2>&1 || status=$?
    echo "$status" >"$OUT/$target.status"
}

# Runs fuzz_target for each target, `parallel` at a time, with the flags
# after --, then reports each one's figures; fails if any found something.
fuzz_all() {
    local parallel=$1
    shift
    local targets=()
    while (($#)) && [[ $1 != -- ]]; do targets+=("$1"); shift; done
    if (($#)); then shift; fi
    local target failed=0
    for target in "${targets[@]}"; do
        rm -f "$OUT/$target.status"
        while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
        fuzz_target "$target" "$@" &
    done
    wait
    for target in "${targets[@]}"; do
        report "$target" || failed=1
    done
    return "$failed"
}

# Prints a target's run count and last coverage line; false on a finding.
report() {
    local target=$1 log="$OUT/$1.log"
    local status runs figures
    status=$(cat "$OUT/$target.status" 2>/dev/null || echo missing)
    local last
    last=$(grep -E '^#[0-9]+:?\s.*cov:' "$log" | tail -n 1)
    runs=$(awk '/^stat::number_of_executed_units/ {print $2}' "$log")
    [[ -n $runs ]] || runs=$(sed -E 's/^#([0-9]+).*/\1/' <<<"$last")
    figures=$(sed -E 's/^#[0-9]+:?\s+([A-Z]+\s+)?//' <<<"$last")
    local findings=("$OUT/findings/$target"/*)
    if [[ $status != 0 || -e ${findings[0]} ]]; then
        say "$target: FINDING (exit $status), see ${log#"$ROOT"/}"
        grep -E -m 8 'ERROR|runtime error|fuzz finding|Test unit written' "$log" >&2 || true
        return 1
    fi
    say "$target: no finding; ${runs:-?} runs; $figures"
}

cmd_run() {
    require_built
    local seconds=60
    if (($#)) && [[ $1 =~ ^[0-9]+$ ]]; then seconds=$1; shift; fi
    local targets=()
    while (($#)) && [[ $1 != -- ]]; do targets+=("$1"); shift; done
    if (($#)); then shift; fi
    ((${#targets[@]})) || targets=("${TARGETS[@]}")
    local target
    for target in "${targets[@]}"; do
        [[ -v MAX_LEN[$target] ]] || die "no target $target in fuzz/CMakeLists.txt"
    done
    local parallel=${FUZZ_PARALLEL:-$(($(nproc) < 2 ? 1 : 2))}
    fuzz_all "$parallel" "${targets[@]}" -- -max_total_time="$seconds" "$@"
}

cmd_long() {
    require_built
    local seconds=${1:-1200} parallel=${2:-3}
    fuzz_all "$parallel" "${TARGETS[@]}" -- -runs=10000000 -max_total_time="$seconds"
}

cmd_ci() {
    cmd_build
    cmd_replay
    cmd_run 60
}

dispatch "$@"
