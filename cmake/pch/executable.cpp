// An empty program: it only carries the precompiled headers that the
// test executables reuse (cmake/precompiled-headers.cmake).
int main() { return 0; }
