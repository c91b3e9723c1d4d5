#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs them.
#
#   fuzz/run.sh build              every target into build/fuzz/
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
# for 32-bit x86, the PyPy host's, in build/fuzz32/ instead of build/fuzz/.
#
# Any finding (a sanitizer report, a failed check, a crash, a timeout,
# running out of memory) ends the command with a non-zero status; the input
# that caused it is written to build/fuzz/findings/<target>/. Copy such an
# input into fuzz/corpus/<target>/ to keep it as a regression case.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OUT="$ROOT/build/fuzz${FUZZ_M32:+32}"
CXX=${FUZZ_CXX:-clang++}

# The codec sources each target links, besides its own file.
declare -A SOURCES=(
    [lz10_decode]="slidepack/lz_decode.cpp"
    [lz11_decode]="slidepack/lz_decode.cpp"
    [rle_decode]="sundrypack/rle_decode.cpp"
    [crilayla_decode]="tailpack/crilayla_decode.cpp"
    [crilayla_damage]="tailpack/crilayla_decode.cpp"
    [lz10_round_trip]="slidepack/lz_encode.cpp slidepack/lz_decode.cpp tests/reference/lz_reference.cpp"
    [lz11_round_trip]="slidepack/lz_encode.cpp slidepack/lz_decode.cpp tests/reference/lz_reference.cpp"
    [lz_finder]="slidepack/lz_decode.cpp tests/reference/lz_reference.cpp"
    [crilayla_round_trip]="tailpack/crilayla_encode.cpp tailpack/crilayla_decode.cpp slidepack/lz_decode.cpp tests/reference/crilayla_reference.cpp"
    [crilayla_finder]="tests/checks/crilayla_finder_check.cpp tests/reference/crilayla_reference.cpp slidepack/lz_decode.cpp"
)
TARGETS=(lz10_decode lz11_decode rle_decode crilayla_decode crilayla_damage
         lz10_round_trip lz11_round_trip crilayla_round_trip lz_finder crilayla_finder)

# Longest input each target is given; 4096 unless listed. The encoders get
# room for a match at their farthest distance.
declare -A MAX_LEN=([lz10_round_trip]=8192 [lz11_round_trip]=8192 [crilayla_round_trip]=16384
                    [lz_finder]=8192 [crilayla_finder]=16384)

# PACKCODECS_CHECKS turns on the match finders' checks of their invariants.
FLAGS=(-std=c++17 -O2 -g -fno-omit-frame-pointer -fno-exceptions -fno-rtti -Wall -Wextra -DPACKCODECS_CHECKS
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined ${FUZZ_M32:+-m32})
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

say() { printf 'fuzz: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

build_target() {
    local target=$1 sources
    read -ra sources <<<"${SOURCES[$target]}"
    "$CXX" "${FLAGS[@]}" -I"$ROOT" -o "$OUT/$target.tmp" \
        "$ROOT/fuzz/$target.cpp" "${sources[@]/#/$ROOT/}"
    mv "$OUT/$target.tmp" "$OUT/$target"
}

cmd_build() {
    command -v "$CXX" >/dev/null || die "$CXX not found (apt-get install clang)"
    mkdir -p "$OUT"
    local target pids=() failed=0
    for target in "${TARGETS[@]}"; do
        build_target "$target" &
        pids+=($!)
        if ((${#pids[@]} >= 3)); then
            wait "${pids[0]}" || failed=1
            pids=("${pids[@]:1}")
        fi
    done
    for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
    ((failed == 0)) || die "build failed"
    say "built ${TARGETS[*]} into ${OUT#"$ROOT"/}"
}

require_built() {
    local target
    for target in "${TARGETS[@]}"; do
        [[ -x $OUT/$target ]] || die "$target is not built: run '$0 build' first"
    done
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
    "$OUT/$target" -max_len="${MAX_LEN[$target]:-4096}" -timeout=10 -print_final_stats=1 \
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
    local parallel=${FUZZ_PARALLEL:-$(($(nproc) < 2 ? 1 : 2))}
    fuzz_all "$parallel" "${targets[@]}" -- -max_total_time="$seconds" "$@"
}

cmd_long() {
    require_built
    local seconds=${1:-1200} parallel=${2:-3}
    fuzz_all "$parallel" "${TARGETS[@]}" -- -runs=10000000 -max_total_time="$seconds"
}

usage() {
    sed -n '2,/^set /s/^# \{0,1\}//p' "$0" >&2
    exit 2
}

(($#)) || usage
command=$1
shift
case $command in
    build) cmd_build ;;
    replay) cmd_replay ;;
    run) cmd_run "$@" ;;
    ci) cmd_build; cmd_replay; cmd_run 60 ;;
    long) cmd_long "$@" ;;
    *) usage ;;
esac
