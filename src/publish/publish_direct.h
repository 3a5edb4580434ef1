#pragma once

#include "publish/publication.h"
#include "sites/site_records.h"
#include "support/problem.h"

namespace kelvo {

// The body of `publish_direct`: publishes the repository from this computer. It downloads and
// checks it, builds it when it needs a build (installing Node.js first when there is none) and
// uploads the files itself. A site published this way is not rebuilt after later pushes. The
// work folder is cleared before and removed after, the window stays on top meanwhile, and the
// record is saved only at the end of a success.
[[nodiscard]] Result<Site> publish_direct(const PublishCall& call);

}  // namespace kelvo
