#pragma once

#include <cstdint>

namespace kelvo::reaper {

// The helper that stands between the program and the child of a run (src/reaper): it starts the
// child, adopts every process the child leaves behind however it detached, and ends them all when
// the child ends or when the program asks. The program finds it beside its own executable.
inline constexpr const char* program_name = "kelvopost-reaper";

// The helper's end of its channel to the program. The program asks it to end the run by shutting
// its own end for writing, or by going away.
inline constexpr int channel_fd = 3;

enum class Report : std::int32_t {
    started = 1,      // value: the child's process number
    not_started = 2,  // value: the system's error number
    ended = 3,        // value: the child's raw wait status, -1 when it could not be had
};

struct Message {
    Report report;
    std::int32_t value;
};

}  // namespace kelvo::reaper
