/*
 * Runs the exit clean-up at most once, also when the display is lost before or during it. The
 * state goes from before through running to over, and after a loss the pass finishes by ending the
 * process with its own exit code.
 */
#include "shell/exit_pass.h"

#include <utility>

namespace kelvo::shell {

void ExitPass::run() {
    if (m_state != State::before) {
        return;
    }
    m_state = State::running;
    m_hooks.event();
    m_state = State::over;
    if (m_display_lost) {
        m_hooks.end_process(m_hooks.lost_display_code);
    }
}

void ExitPass::close_page(const std::function<void()>& close, const std::function<void()>& then) {
    if (!m_display_lost) {
        // Points at the caller's function, so it is valid only while close runs. If Xlib reports
        // the loss inside close, lose_display takes the step over and runs it from there.
        m_after_page = &then;
        close();
        m_after_page = nullptr;
    }
    if (m_display_lost) {
        m_hooks.end_page_processes();
    }
    then();
}

void ExitPass::lose_display(LossRoute route) {
    // Set before the switch because run and close_page read it to choose their ending.
    m_display_lost = true;
    switch (m_state) {
        case State::before:
            run();
            return;
        case State::running:
            if (route == LossRoute::watch) {
                return;  // the page's closing sees it and the pass goes on
            }
            // Nothing below this call may run again: the pass goes on from here.
            if (const auto* after_page = std::exchange(m_after_page, nullptr)) {
                m_hooks.end_page_processes();
                (*after_page)();
            }
            m_state = State::over;
            m_hooks.end_process(m_hooks.lost_display_code);
            return;
        case State::over:
            m_hooks.end_process(m_hooks.lost_display_code);
            return;
    }
}

}  // namespace kelvo::shell
