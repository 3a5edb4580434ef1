#include "app/command_bodies.h"

namespace kelvo {

CommandBodies make_command_bodies(const Settings& settings) {
    (void)settings;
    CommandBodies bodies;
    return bodies;
}

}  // namespace kelvo
