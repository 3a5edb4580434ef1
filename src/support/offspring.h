#pragma once

#include <sys/types.h>

#include <map>
#include <vector>

#include "support/files.h"

namespace kelvo {

// The processes a child started, followed while it runs, so that those that left its process
// group (a build script's `setsid`, a server started in the background) end with it too: ending
// the group does not reach them, and once their parent has gone nothing ties them to the child
// but what this record noted and the child's pipes, which they inherited.
class Offspring {
public:
    Offspring() = default;
    // `pipes`: an end of each pipe the child was given for its outputs, kept open so that no new
    // pipe takes its number while this record may look for its holders.
    Offspring(pid_t root, std::vector<UniqueFd> pipes);

    // Notes every process below the root as it stands now.
    void note();
    // SIGKILLs every noted process that still runs and every other process that holds one of the
    // pipes, again until none is left; the root and this process are spared.
    void end() const;

private:
    // Whether a process may still hold one of the pipes.
    [[nodiscard]] bool pipes_held() const;

    pid_t m_root = -1;
    std::vector<UniqueFd> m_pipe_ends;
    std::vector<ino_t> m_pipes;
    // Each noted process by number, with its start time: a number taken over by a stranger once
    // the process has gone does not match.
    std::map<pid_t, unsigned long long> m_noted;
};

}  // namespace kelvo
