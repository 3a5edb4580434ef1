#include "shell/run.h"

int main() {
    kelvo::run();
}
