#pragma once

#include <functional>

namespace kelvo::shell {

// How the loss of the display was found.
enum class LossRoute {
    // A watch on the connection, dispatched by the main loop: it may return there.
    watch,
    // Xlib's I/O error path, which must never return into Xlib.
    xlib,
};

// The program's exit event, run once on the main thread: after the loop has ended, or at once when
// the display goes first. The display may also go while the event runs (a log-out sends SIGTERM
// and then takes the display away): the event does not start again; the page's processes are
// ended without the display and the same pass goes on. Found on Xlib's error path, which cannot
// return, the loss goes on with the pass from there: the rest of the event is what follows the
// page's closing. Whenever the display went, the process ends with the lost-display code once the
// pass is over.
class ExitPass {
public:
    struct Hooks {
        // The exit event.
        std::function<void()> event;
        // Ends the processes that showed the page, without the display.
        std::function<void()> end_page_processes;
        // Ends the process with this code; it does not return.
        std::function<void(int code)> end_process;
        // The code for a display that went.
        int lost_display_code = 1;
    };

    explicit ExitPass(Hooks hooks) : m_hooks(std::move(hooks)) {}

    // Runs the exit event unless it runs or ran already.
    void run();
    // Within the event: `close` closes the page with the display, and gives up once
    // display_lost() holds; `then`, the rest of the event, runs once, whatever became of the
    // display.
    void close_page(const std::function<void()>& close, const std::function<void()>& then);
    // The display has gone.
    void lose_display(LossRoute route);
    [[nodiscard]] bool display_lost() const { return m_display_lost; }

private:
    enum class State { before, running, over };

    Hooks m_hooks;
    State m_state = State::before;
    bool m_display_lost = false;
    // The rest of the event while the page closes with the display.
    const std::function<void()>* m_after_page = nullptr;
};

}  // namespace kelvo::shell
