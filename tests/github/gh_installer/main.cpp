// The application's own gh installed as one running copy of the program installs it, for the
// test of two copies installing at once: gh_installer DATA GITHUB_WEB SHA256. Prints the
// program's path, or the problem and exits with 1.
#include <cstdio>

#include "github/gh_install.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: gh_installer DATA GITHUB_WEB SHA256\n", stderr);
        return 2;
    }
    kelvo::Settings settings = kelvo::Settings::built_in();
    settings.github_web = argv[2];
    settings.gh_sha256 = argv[3];
    auto program = kelvo::ensure_gh(settings, argv[1]);
    if (!program) {
        std::fprintf(stderr, "%s\n", kelvo::to_string(program.error()).c_str());
        return 1;
    }
    std::printf("%s\n", program->c_str());
    return 0;
}
