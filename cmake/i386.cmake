# 32-bit x86 (i386), the PyPy host's, built on an x86_64 Debian machine by
# the multilib compilers (g++-multilib, or clang with the i386 C library).
set(CMAKE_CXX_FLAGS_INIT -m32)
