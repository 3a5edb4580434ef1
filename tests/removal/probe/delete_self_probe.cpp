// Runs `delete_self` as the program would, with this machine's system: it finds the bundle from
// its own executable and trashes it through GIO. Prints the answer as the page would get it.
#include <cstdio>

#include "platform/removal_system.h"
#include "removal/self_removal.h"

int main() {
    auto answer = kelvo::delete_self(kelvo::removal_records(), kelvo::platform::removal_system());
    if (!answer) {
        std::printf("%s\n", kelvo::problem_to_json(answer.error()).dump().c_str());
        return 1;
    }
    std::printf("\"%s\"\n", answer->c_str());
    return 0;
}
