"""Watching the interpreter's allocator: the growth of what tracemalloc
traces over repeated calls, and calls with one allocation refused. Both need
CPython (tracemalloc and the allocator hooks of _testcapi)."""
import gc
import platform

import pytest

cpython_only = pytest.mark.skipif(platform.python_implementation() != "CPython",
                                  reason="needs CPython's allocator hooks and tracemalloc")


def traced_growth(call, repeat=20):
    """Bytes still traced after `repeat` more calls than after the first."""
    import tracemalloc
    gc.collect()
    tracemalloc.start()
    try:
        call()
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(repeat):
            call()
        gc.collect()
        return tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()


def failing_allocation(function, args, which):
    """Calls with the `which`-th allocation (from 0) of the call refused."""
    import _testcapi
    _testcapi.set_nomemory(which, which + 1)
    try:
        function(*args)
    except MemoryError:
        return "MemoryError"
    finally:
        _testcapi.remove_mem_hooks()
    return "ok"


def traced_peak(call):
    """The most bytes that tracemalloc traced at once during `call()`,
    above what was traced before it."""
    import tracemalloc
    gc.collect()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        call()
        return tracemalloc.get_traced_memory()[1] - before
    finally:
        tracemalloc.stop()
