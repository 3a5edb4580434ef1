// A second running copy of the application as far as site records go: saves COUNT records
// "owner/PREFIX-N" into FOLDER, one save each, and exits non-zero if any save failed.
//
//   kelvo_site_saver FOLDER PREFIX COUNT

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "sites/site_records.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kelvo_site_saver FOLDER PREFIX COUNT\n");
        return 2;
    }
    const std::string prefix = argv[2];
    const int count = std::stoi(argv[3]);
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        kelvo::Site site;
        site.repo = "owner/" + prefix + "-" + std::to_string(i);
        site.project = site.repo;
        site.password = "pw-" + std::to_string(i);
        site.cloud = true;
        if (auto saved = kelvo::save_site(argv[1], site); !saved) {
            std::fprintf(stderr, "%s: %s\n", site.repo.c_str(),
                         saved.error().detail.value_or("").c_str());
            ++failures;
        }
        // A copy of the application saves once per publication, so another copy waiting for the
        // lock finds it free between two saves; saving back to back, this copy would take the
        // lock again before a waiter on a busy machine ever saw it free.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return failures == 0 ? 0 : 1;
}
