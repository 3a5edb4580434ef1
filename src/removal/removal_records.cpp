/*
 * Keeps the removal flag in an atomic and the pending image record under a mutex.
 */
#include "removal/removal_records.h"

#include <utility>

namespace kelvo {

bool RemovalRecords::self_delete_requested() const {
    return m_self_delete_requested.load();
}

void RemovalRecords::set_self_delete_requested() {
    (void)m_self_delete_requested.exchange(true);
}

void RemovalRecords::replace_pending_image_cleanup(PendingImageCleanup record) {
    std::lock_guard lock(m_mutex);
    m_pending_image_cleanup = std::move(record);
}

std::optional<PendingImageCleanup> RemovalRecords::take_pending_image_cleanup() {
    std::lock_guard lock(m_mutex);
    // A plain move would leave the optional engaged, and a second take would then return a
    // moved-from record.
    return std::exchange(m_pending_image_cleanup, std::nullopt);
}

RemovalRecords& removal_records() {
    static RemovalRecords records;
    return records;
}

}  // namespace kelvo
