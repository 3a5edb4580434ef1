#pragma once

#include "publish/publication.h"
#include "sites/site_records.h"
#include "support/problem.h"

namespace kelvo {

// The body of `publish`: publishes the repository so that GitHub rebuilds and republishes it
// after every push. A site published this way before only has its access changed (no progress,
// no probe), unless the service no longer knows it; otherwise the repository is checked, the
// site registered, the workflow put into the default branch (directly, through a pull request,
// or started by hand when it is there already) and its run awaited. The window stays on top
// meanwhile. The record is saved only at the end of a success.
[[nodiscard]] Result<Site> publish_via_actions(const PublishCall& call);

}  // namespace kelvo
