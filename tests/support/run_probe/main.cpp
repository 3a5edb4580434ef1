// A program in the middle of a run, for the test of a program killed while its run goes on:
// runs the shell script with a limit of ten minutes.
//
//   kelvo_run_probe SCRIPT

#include <cstdio>

#include "support/process.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvo_run_probe SCRIPT\n");
        return 2;
    }
    const auto run =
        kelvo::run_with_timeout(kelvo::Command{.program = "/bin/sh", .args = {"-c", argv[1]}}, 600);
    return run && *run && (*run)->success ? 0 : 1;
}
