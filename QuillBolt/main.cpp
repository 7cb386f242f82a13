#include <cstdio>
int main() { std::puts("quillbolt: not built yet"); return 0; }
