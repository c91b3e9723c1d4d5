import platform
from pathlib import Path

import pytest

import native_reference

IS_PYPY = platform.python_implementation() == "PyPy"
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
        return [pytest.param(None, marks=pytest.mark.skip(reason="no benchmark corpus here"))]
    return [pytest.param(p, id=p.name) for p in files]


@pytest.fixture(scope="session")
def reference():
    library = native_reference.build()
    if library is None:
        pytest.skip("no C++ compiler for the reference encoders")
    return library
