import importlib.machinery
import importlib.util
import platform
from pathlib import Path

import pytest

import native_reference

IS_PYPY = platform.python_implementation() == "PyPy"
MODULES = ("slidepack", "tailpack", "sundrypack")
CORPUS = Path(__file__).resolve().parents[1].parent / "shared" / "bench" / "corpus"


def corpus_files():
    """The benchmark corpus beside the repository, or none in a user's clone."""
    if not CORPUS.is_dir():
        return []
    return sorted(p for p in CORPUS.iterdir() if p.is_file() and p.name.isascii()
                  and p.suffix not in (".md",) and p.name != "SHA256SUMS")


def corpus_params():
    files = corpus_files()
    if not files:
        reason = (f"needs the benchmark corpus in {CORPUS}, the folder"
                  " shared/bench/corpus beside the repository's clone (see the README)")
        return [pytest.param(None, marks=pytest.mark.skip(reason=reason))]
    return [pytest.param(p, id=p.name) for p in files]


def is_built(name):
    """Whether `name` imports as a built extension module. Where it is not
    installed, the source folder of that name at the repository's root imports
    instead, as an empty namespace package."""
    found = importlib.util.find_spec(name)
    return (found is not None and found.origin is not None
            and found.origin.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES)))


def pytest_configure(config):
    missing = [name for name in MODULES if not is_built(name)]
    if missing:
        raise pytest.UsageError(
            f"not installed: {', '.join(missing)}; install the modules first"
            f" with `python -m pip install \".[test]\"`")


@pytest.fixture(scope="session")
def reference():
    library = native_reference.build()
    if library is None:
        pytest.skip("no C++ compiler for the reference encoders")
    return library
