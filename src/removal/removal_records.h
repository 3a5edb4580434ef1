#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>

namespace kelvo {

// A disk image to detach once the application has quit.
struct PendingImageCleanup {
    std::filesystem::path mount;
    // The image file, when it could not be moved to the Trash while the application ran.
    std::optional<std::filesystem::path> image;

    bool operator==(const PendingImageCleanup&) const = default;
};

// What `delete_self` leaves for the exit clean-up. The record is always written before the flag
// is set, so a clean-up that sees the flag sees the record that goes with it.
class RemovalRecords {
public:
    // Set once the bundle has gone or the disk-image case is prepared; never cleared.
    [[nodiscard]] bool self_delete_requested() const;
    void set_self_delete_requested();

    // Replaces the whole record; each call of `delete_self` in the disk-image case makes one.
    void replace_pending_image_cleanup(PendingImageCleanup record);
    // The record, leaving none behind.
    [[nodiscard]] std::optional<PendingImageCleanup> take_pending_image_cleanup();

private:
    std::atomic<bool> m_self_delete_requested{false};
    std::mutex m_mutex;
    std::optional<PendingImageCleanup> m_pending_image_cleanup;
};

// The process's records, shared by `delete_self` and the exit clean-up.
RemovalRecords& removal_records();

}  // namespace kelvo
