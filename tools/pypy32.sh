#!/usr/bin/env bash
# Builds the three extension modules for PyPy 3 on 32-bit x86 (i386) and runs
# the test suite under that interpreter.
#
#   tools/pypy32.sh install   Debian packages: i386 PyPy, multilib g++, CMake,
#                             pytest, hypothesis; PyPy's headers unpacked into
#                             build/pypy32/
#   tools/pypy32.sh build     the CMake preset pypy32: the modules and their
#                             stubs in build/pypy32/site/
#   tools/pypy32.sh test [ARGS...]
#                             pypy3 -m pytest tests ARGS... on the built modules
#   tools/pypy32.sh all [ARGS...]
#                             install, build, test (ARGS go to pytest)
#
# PYPY names the interpreter (default: pypy3). Debian's pypy3-dev holds only
# the architecture-independent headers and depends on pypy3 of the machine's
# own architecture, so it cannot be installed beside pypy3:i386. Its headers
# are unpacked into build/pypy32/dev and gathered, with the i386-specific ones
# that pypy3:i386 puts in /usr/include/pypy3.9, into build/pypy32/include;
# nothing outside the package manager's knowledge is written to the system.
set -euo pipefail

NAME=pypy32
# shellcheck source=tools/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
OUT="$ROOT/build/pypy32"
DEV="$OUT/dev"
INCLUDE="$OUT/include"
PYPY=${PYPY:-pypy3}
PACKAGES=(g++-multilib cmake make pypy3:i386 python3-pytest python3-hypothesis
          python3-exceptiongroup python3-tomli)
export DEBIAN_FRONTEND=noninteractive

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

sysconfig() {
    "$PYPY" -c "import sysconfig; print(sysconfig.$1)"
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

# Gathers PyPy's headers into build/pypy32/include, the one folder that the
# build is given: pypy3-dev's (Python.h and <pyconfig.h>) and the i386
# declarations that the interpreter's folder holds.
gather_headers() {
    local system
    system=$(sysconfig "get_paths()['include']")
    rm -rf "$INCLUDE"
    mkdir -p "$INCLUDE"
    ln -s "$DEV$system"/* "$system"/* "$INCLUDE"/
}

cmd_install() {
    install_packages
    install_headers
    gather_headers
    check_interpreter
    say "install done: $("$PYPY" --version 2>&1 | tr '\n' ' ')"
}

cmd_build() {
    [[ -d $INCLUDE ]] || die "PyPy headers missing: run '$0 install' first"
    cmake_build pypy32 -DPython_EXECUTABLE="$(command -v "$PYPY")"
    cmake --install "$OUT" >/dev/null
    say "built the modules into ${OUT#"$ROOT"/}/site"
}

# The source folders at the root, named like the modules, hold no
# __init__.py: a folder found first on the path is only a namespace portion,
# and the extension module found later in build/pypy32/site wins over it.
cmd_test() {
    cd "$ROOT"
    suite_arguments "$@"
    PYTHONPATH="$OUT/site${PYTHONPATH:+:$PYTHONPATH}" \
        "$PYPY" -m pytest -p no:cacheprovider "${SUITE[@]}"
}

cmd_all() {
    cmd_install
    cmd_build
    cmd_test "$@"
}

dispatch "$@"
