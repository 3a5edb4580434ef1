#include <cstdio>

int main() {
    std::puts("Kelvopost 0.1.12");
    return 0;
}
