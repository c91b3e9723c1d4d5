# What tools/pypy32.sh, tools/sanitize.sh and fuzz/run.sh share: messages,
# their usage (each script's header comment), the dispatch of their commands
# and the CMake build of a preset of CMakePresets.json, which alone knows the
# sources and flags. A script sets NAME, the prefix of its messages, and
# sources this file.
# shellcheck shell=bash

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

say() { printf '%s: %s\n' "$NAME" "$*" >&2; }
die() { say "$*"; exit 1; }

# The script's header comment, from its second line to its first command.
usage() {
    sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0" >&2
    exit 2
}

# Runs the script's function cmd_<first argument> with the other arguments.
dispatch() {
    (($#)) || usage
    local command=$1
    shift
    declare -F "cmd_$command" >/dev/null || usage
    "cmd_$command" "$@"
}

# Configures the preset's build tree, with any -D settings given, and builds
# it. A change of compiler starts the tree afresh.
cmake_build() {
    local preset=$1
    shift
    command -v cmake >/dev/null || die "cmake not found (apt-get install cmake)"
    cmake --preset "$preset" --log-level=WARNING "$@" >/dev/null
    cmake --build --preset "$preset"
}

# Sets SUITE to pytest's arguments: those given, after tests/ unless they
# name test paths of their own.
suite_arguments() {
    SUITE=(tests)
    local arg
    for arg; do
        [[ $arg == -* || ! -e ${arg%%::*} ]] || SUITE=()
    done
    SUITE+=("$@")
}
