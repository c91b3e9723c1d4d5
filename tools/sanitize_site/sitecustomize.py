"""Put on the path by tools/sanitize.sh: every interpreter of the sanitized
test run, the run's own and each one its tests start, has the
AddressSanitizer runtime that the modules need loaded first, and no other
program started from them has it."""
import os
import sys

_RUNTIME = os.environ.get("SANITIZE_RUNTIME")

if _RUNTIME:
    if os.environ.get("LD_PRELOAD") == _RUNTIME:
        # Loaded; the compiler of the reference encoders, nm and readelf that
        # the tests start must run uninstrumented.
        del os.environ["LD_PRELOAD"]
    else:
        # Started without it: start again, with the same arguments, with it.
        with open("/proc/self/cmdline", "rb") as cmdline:
            argv = cmdline.read().split(b"\0")[:-1]
        os.execve(sys.executable, argv, {**os.environ, "LD_PRELOAD": _RUNTIME})
