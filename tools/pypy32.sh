#!/usr/bin/env bash
# Builds the three extension modules for PyPy 3 on 32-bit x86 (i386) and runs
# the test suite under that interpreter.
#
#   tools/pypy32.sh install   Debian packages: i386 PyPy, multilib g++, pytest,
#                             hypothesis; PyPy's headers unpacked into build/
#   tools/pypy32.sh build     build/pypy32/<module><EXT_SUFFIX> and the stubs
#   tools/pypy32.sh test [ARGS...]
#                             pypy3 -m pytest tests ARGS... on the built modules
#   tools/pypy32.sh all [ARGS...]
#                             install, build, test (ARGS go to pytest)
#
# Debian's pypy3-dev holds only the architecture-independent headers and
# depends on pypy3 of the machine's own architecture, so it cannot be installed
# beside pypy3:i386. Its headers are unpacked into build/pypy32/dev and used
# together with the i386-specific ones that pypy3:i386 puts in
# /usr/include/pypy3.9; nothing outside the package manager's knowledge is
# written to the system.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OUT="$ROOT/build/pypy32"
DEV="$OUT/dev"
MODULES=(slidepack tailpack sundrypack)
PYPY=${PYPY:-pypy3}
PACKAGES=(g++-multilib pypy3:i386 python3-pytest python3-hypothesis
          python3-exceptiongroup python3-tomli)
export DEBIAN_FRONTEND=noninteractive

say() { printf 'pypy32: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

as_root() {
    if [[ $(id -u) -eq 0 ]]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo --preserve-env=DEBIAN_FRONTEND "$@"
    else
        die "needs root for: $*"
    fi
}

package_installed() {
    [[ $(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null) == installed ]]
}

pypy_include() {
    "$PYPY" -c "import sysconfig; print(sysconfig.get_paths()['include'])"
}

ext_suffix() {
    "$PYPY" -c "import sysconfig; print(sysconfig.get_config_var('EXT_SUFFIX'))"
}

install_packages() {
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        say "adding the i386 architecture"
        as_root dpkg --add-architecture i386
    fi
    local missing=() package
    for package in "${PACKAGES[@]}"; do
        package_installed "$package" || missing+=("$package")
    done
    if ((${#missing[@]})); then
        say "installing ${missing[*]}"
        as_root apt-get update
        as_root apt-get install -y "${missing[@]}"
    fi
}

# Unpacks pypy3-dev of exactly the installed interpreter's version.
install_headers() {
    local version stamp
    version=$(dpkg-query -W -f='${Version}' pypy3:i386)
    stamp="$DEV/.version"
    if [[ -f $stamp && $(<"$stamp") == "$version" ]]; then
        return
    fi
    say "unpacking pypy3-dev $version into ${DEV#"$ROOT"/}"
    local download sandbox=()
    download=$(mktemp -d)
    # As root, apt hands the download to its sandbox user, who cannot write
    # into a private temporary folder.
    [[ $(id -u) -ne 0 ]] || sandbox=(-o APT::Sandbox::User=root)
    if ! (cd "$download" && apt-get download "${sandbox[@]}" "pypy3-dev=$version"); then
        # The archive has moved on since the interpreter was installed: bring
        # the interpreter up to the archive's version, whose headers it has.
        as_root apt-get update
        as_root apt-get install -y pypy3:i386
        version=$(dpkg-query -W -f='${Version}' pypy3:i386)
        (cd "$download" && apt-get download "${sandbox[@]}" "pypy3-dev=$version")
    fi
    rm -rf "$DEV"
    mkdir -p "$DEV"
    dpkg -x "$download"/pypy3-dev_*.deb "$DEV"
    rm -rf "$download"
    echo "$version" >"$stamp"
}

check_interpreter() {
    local bits
    bits=$("$PYPY" -c 'import struct; print(struct.calcsize("P") * 8)')
    [[ $bits == 32 ]] || die "$PYPY is a $bits-bit interpreter, not 32-bit"
    "$PYPY" -c 'import pytest, hypothesis' ||
        die "pytest or hypothesis does not import under $PYPY"
}

cmd_install() {
    install_packages
    install_headers
    check_interpreter
    say "install done: $("$PYPY" --version 2>&1 | tr '\n' ' ')"
}

# The headers of pypy3-dev first: Python.h includes <pyconfig.h>, which only
# that package has; the i386 declarations come from the interpreter's folder.
include_flags() {
    local system
    system=$(pypy_include)
    printf '%s\n' "-I$DEV$system" "-I$system"
}

build_module() {
    local module=$1 suffix=$2
    local sources=("$ROOT"/common/*.cpp "$ROOT/$module"/*.cpp)
    ((${#sources[@]})) || die "$module/ has no sources"
    local script="$OUT/$module.map"
    local target="$OUT/$module$suffix"
    local includes
    mapfile -t includes < <(include_flags)
    printf '{\n  global: PyInit_%s;\n  local: *;\n};\n' "$module" >"$script"
    g++ -m32 -std=c++17 -O2 -Wall -Wextra -fPIC -shared -fno-exceptions -fno-rtti \
        -fvisibility=hidden -static-libstdc++ -static-libgcc \
        "${includes[@]}" -I"$ROOT" \
        -Wl,--version-script="$script" \
        -o "$target.tmp" "${sources[@]}"
    mv "$target.tmp" "$target"
    if [[ -f $ROOT/$module/$module.pyi ]]; then
        mkdir -p "$OUT/$module-stubs"
        cp "$ROOT/$module/$module.pyi" "$OUT/$module-stubs/__init__.pyi"
    fi
    say "built ${target#"$ROOT"/}"
}

cmd_build() {
    [[ -f $DEV/.version ]] || die "PyPy headers missing: run '$0 install' first"
    local suffix module pid pids=() failed=0
    suffix=$(ext_suffix)
    mkdir -p "$OUT"
    # common/ may hold headers only.
    shopt -s nullglob
    for module in "${MODULES[@]}"; do
        build_module "$module" "$suffix" &
        pids+=($!)
    done
    shopt -u nullglob
    for pid in "${pids[@]}"; do
        wait "$pid" || failed=1
    done
    ((failed == 0)) || die "build failed"
}

# Runs tests/ unless the arguments name their own test paths. The source
# folders at the root, named like the modules, hold no __init__.py: a folder
# found first on the path is only a namespace portion, and the extension
# module found later in build/pypy32 wins over it.
cmd_test() {
    cd "$ROOT"
    local paths=(tests) arg
    for arg; do
        [[ $arg == -* || ! -e ${arg%%::*} ]] || paths=()
    done
    PYTHONPATH="$OUT${PYTHONPATH:+:$PYTHONPATH}" \
        "$PYPY" -m pytest -p no:cacheprovider "${paths[@]}" "$@"
}

usage() {
    sed -n '2,11s/^# \{0,1\}//p' "$0" >&2
    exit 2
}

(($#)) || usage
command=$1
shift
case $command in
    install) cmd_install ;;
    build) cmd_build ;;
    test) cmd_test "$@" ;;
    all) cmd_install; cmd_build; cmd_test "$@" ;;
    *) usage ;;
esac
