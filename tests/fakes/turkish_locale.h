#pragma once

#include <clocale>
#include <cstdlib>
#include <string>

#include "fakes/temp_folder.h"

namespace kelvo::test {

// Switches the process to a Turkish UTF-8 locale, compiled into a temporary folder, as a user's
// session would (GTK sets the locale from the environment at start-up); the "C" locale comes
// back at the end. `active()` is false when the machine cannot make the locale.
class TurkishLocale {
public:
    TurkishLocale() {
        const std::string command = "localedef -i tr_TR -f UTF-8 '" +
                                    (m_folder / "tr_TR.UTF-8").string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            return;
        }
        ::setenv("LOCPATH", m_folder.path().c_str(), 1);
        m_active = std::setlocale(LC_ALL, "tr_TR.UTF-8") != nullptr;
    }
    ~TurkishLocale() {
        std::setlocale(LC_ALL, "C");
        ::unsetenv("LOCPATH");
    }
    TurkishLocale(const TurkishLocale&) = delete;
    TurkishLocale& operator=(const TurkishLocale&) = delete;

    bool active() const { return m_active; }

private:
    TempFolder m_folder;
    bool m_active = false;
};

}  // namespace kelvo::test
