/*
 * Program entry; the exit status is what kelvo::run returns.
 */
#include "shell/run.h"

int main() {
    return kelvo::run();
}
