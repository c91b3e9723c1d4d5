"""The built modules as a user's interpreter sees them."""
import ast
import importlib.machinery
import importlib.metadata
import inspect
import pydoc
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import slidepack
import sundrypack
import tailpack
from conftest import IS_PYPY, is_built

DECODER = ["data", "decomplength", "dispextra"]
ENCODER = ["indata", "mindisp"]

# Each module's docstring and its methods with their docstrings and keyword
# names, in the order of its method table.
MODULES = {
    slidepack: ("LZSS functions.", [
        ("decompressLZ10", "Decompress lz10 data.", DECODER),
        ("compressLZ10", "Compress lz10 data.", ENCODER),
        ("decompressLZ11", "Decompress lz11 data.", DECODER),
        ("compressLZ11", "Compress lz11 data.", ENCODER),
    ]),
    tailpack: ("CRILAYLA functions.", [
        ("compressCRILAYLA", "Compress CRILAYLA data.", ["indata"]),
        ("decompressCRILAYLA", "Decompress CRILAYLA data.", ["indata"]),
    ]),
    sundrypack: ("Misc functions.", [
        ("decompressRLE", "Decompress RLE data.", ["data", "decomplength"]),
    ]),
}
IDS = [m.__name__ for m in MODULES]


@pytest.mark.parametrize("module", MODULES, ids=IDS)
def test_module_is_the_built_extension(module):
    # A source folder of the same name must not shadow the installed module.
    # The file tells, not the loader: an editable install wraps the loader.
    assert not hasattr(module, "__path__")
    assert module.__file__.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES))
    assert Path(module.__file__).is_file()


def test_a_source_folder_is_not_taken_for_the_built_module(tmp_path, monkeypatch):
    # Without an install, the source folder at the repository's root imports
    # in the module's place as an empty namespace package.
    (tmp_path / "sourcefolder").mkdir()
    monkeypatch.syspath_prepend(str(tmp_path))
    assert not is_built("sourcefolder")
    assert not is_built("nosuchmodule")
    assert all(is_built(module.__name__) for module in MODULES)


# Runs pytest with tailpack found as the source folder alone would give it, an
# empty namespace package, ahead of any installed module or editable hook.
WITHOUT_TAILPACK = """
import importlib.machinery
import sys

import pytest


class SourceFolderOnly:
    @staticmethod
    def find_spec(name, path=None, target=None):
        if name != "tailpack":
            return None
        module_spec = importlib.machinery.ModuleSpec(name, None, is_package=True)
        module_spec.submodule_search_locations = []
        return module_spec


sys.meta_path.insert(0, SourceFolderOnly)
sys.exit(pytest.main(sys.argv[1:]))
"""


def test_tests_stop_with_one_line_when_a_module_is_not_built():
    command = [sys.executable, "-c", WITHOUT_TAILPACK, "--collect-only", "-p", "no:cacheprovider",
               str(Path(__file__).parent)]
    result = subprocess.run(command, capture_output=True, text=True)
    assert result.returncode == pytest.ExitCode.USAGE_ERROR
    assert result.stderr.strip().splitlines() == [
        'ERROR: not installed: tailpack; install the modules first with'
        ' `python -m pip install ".[test]"`']


@pytest.mark.parametrize("module", MODULES, ids=IDS)
def test_docstrings_and_method_order(module):
    doc, methods = MODULES[module]
    assert module.__doc__ == doc
    public = [name for name in vars(module) if not name.startswith("__")]
    assert public == [name for name, _, _ in methods]
    for name, method_doc, _ in methods:
        assert getattr(module, name).__doc__ == method_doc


@pytest.mark.parametrize("module", MODULES, ids=IDS)
def test_methods_carry_their_signatures(module):
    page = pydoc.render_doc(module, renderer=pydoc.plaintext)
    for name, doc, keywords in MODULES[module][1]:
        parameters = inspect.signature(getattr(module, name)).parameters.values()
        assert [(p.name, p.kind) for p in parameters] == [
            (keyword, inspect.Parameter.POSITIONAL_OR_KEYWORD) for keyword in keywords]
        assert f"\n    {name}({', '.join(keywords)})\n        {doc}\n" in page


def stub_functions(module):
    # Type checkers read the stubs of a module that is not a package from the
    # stub-only package <module>-stubs beside it.
    stub = Path(module.__file__).with_name(module.__name__ + "-stubs") / "__init__.pyi"
    assert stub.is_file(), "type stubs are installed as a stub-only package"
    tree = ast.parse(stub.read_text())
    return {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}


@pytest.mark.parametrize("module", MODULES, ids=IDS)
def test_stubs_give_every_signature(module):
    functions = stub_functions(module)
    methods = MODULES[module][1]
    assert sorted(functions) == sorted(name for name, _, _ in methods)
    for name, _, keywords in methods:
        node = functions[name]
        assert isinstance(node.returns, ast.Name) and node.returns.id == "bytes"
        assert not node.args.posonlyargs and not node.args.kwonlyargs
        assert [a.arg for a in node.args.args] == keywords


def test_installed_distribution_carries_the_licence():
    try:
        files = importlib.metadata.distribution("packcodecs").files
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("the modules were not installed by pip")
    assert any(file.name == "LICENSE" for file in files)


def elf_lines(tool, args, path):
    if shutil.which(tool) is None:
        pytest.skip(f"{tool} is not installed")
    result = subprocess.run([tool, *args, path], check=True, capture_output=True, text=True)
    return result.stdout.splitlines()


@pytest.mark.parametrize("module", MODULES, ids=IDS)
def test_exports_only_its_init_function(module):
    lines = elf_lines("nm", ["-D", "--defined-only"], module.__file__)
    assert [line.split()[-1] for line in lines if line.strip()] == ["PyInit_" + module.__name__]


@pytest.mark.parametrize("module", MODULES, ids=IDS)
def test_needs_only_the_c_library(module):
    lines = elf_lines("readelf", ["-d"], module.__file__)
    needed = {line.split("[")[1].rstrip("]") for line in lines if "(NEEDED)" in line}
    assert needed <= {"libc.so.6"}


@pytest.mark.skipif(not IS_PYPY, reason="the PyPy host's own symbols")
@pytest.mark.parametrize("module", MODULES, ids=IDS)
def test_binds_to_the_pypy_api(module):
    lines = elf_lines("nm", ["-D", "--undefined-only"], module.__file__)
    undefined = {line.split()[-1].split("@")[0] for line in lines if line.strip()}
    expected = {"PyPyMem_Malloc", "PyPyMem_Free", "PyPyModule_Create2",
                "_PyPyArg_ParseTupleAndKeywords_SizeT"}
    assert expected <= undefined
    assert not {s for s in undefined if s.startswith(("Py", "_Py"))
                and not s.startswith(("PyPy", "_PyPy"))}
