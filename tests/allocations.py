"""Watching the interpreter's allocator: the growth of what tracemalloc
traces over repeated calls, and calls with one allocation refused. Both need
CPython (tracemalloc and the allocator hooks of _testcapi)."""
import gc
import platform

import pytest

cpython_only = pytest.mark.skipif(platform.python_implementation() != "CPython",
                                  reason="needs CPython's allocator hooks and tracemalloc")


def traced_growth(call, repeat=20, windows=3):
    """Bytes still traced that `repeat` calls add, the least over `windows`
    runs of `repeat` calls after a first run that is not counted. A leak adds
    its bytes in every run; what the interpreter sets up once (a cache filled,
    a table grown, on whichever call it happens) shows in some runs, not all."""
    import tracemalloc
    gc.collect()
    tracemalloc.start()
    try:
        traced = []
        for _ in range(windows + 1):
            for _ in range(repeat):
                call()
            gc.collect()
            traced.append(tracemalloc.get_traced_memory()[0])
        return min(after - before for before, after in zip(traced, traced[1:]))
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
