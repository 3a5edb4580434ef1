// Must compile: every Result is used, passed up or dropped through the one marker.
#include "support/problem.h"

namespace kelvo {

Result<int> count();
Result<void> save();

Result<int> caller() {
    ignore_failure(save());
    KELVO_TRY(save());
    const int counted = KELVO_TRY(count());
    Result<int> next = counted + 1;
    if (!next) {
        next = fail("unreachable");
    }
    return next;
}

}  // namespace kelvo
