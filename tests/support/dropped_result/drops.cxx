// Must not compile: the Result is dropped, and its declaration does not say [[nodiscard]].
#include "support/problem.h"

namespace kelvo {

Result<void> save();

void caller() {
    save();
}

}  // namespace kelvo
