#include "app/startup.h"

#include <gtest/gtest.h>

namespace kelvo {
namespace {

// Records what start-up does to the window, in order.
class FakeWindow final : public MainWindow {
public:
    std::optional<MonitorGeometry> monitor = MonitorGeometry{0, 0, 1440, 900, 1.25};
    std::optional<std::int32_t> width = 775;
    std::vector<std::string> calls;
    std::optional<Position> moved_to;

    std::optional<MonitorGeometry> current_monitor() override {
        calls.push_back("monitor");
        return monitor;
    }
    std::optional<std::int32_t> outer_width() override {
        calls.push_back("size");
        return width;
    }
    void move_to(Position physical) override {
        calls.push_back("move");
        moved_to = physical;
    }
    void show() override { calls.push_back("show"); }
    void focus() override { calls.push_back("focus"); }
};

class FakeLoginItem final : public platform::LoginItem {
public:
    Result<bool> enabled = false;
    int disables = 0;
    std::vector<std::string>* log = nullptr;

    Result<bool> is_enabled() override {
        if (log)
            log->push_back("login?");
        return enabled;
    }
    Result<void> disable() override {
        if (log)
            log->push_back("login-off");
        ++disables;
        return fail("login-item", "refused");
    }
};

struct Ended {
    std::vector<std::string>* log;
    std::optional<int> code;
    void operator()(int c) {
        code = c;
        log->push_back("end");
    }
};

TEST(LaunchedHidden, OnlyTheExactArgumentCounts) {
    using Args = std::vector<std::string>;
    EXPECT_TRUE(launched_hidden(Args{"/bin/kelvopost", "--hidden"}));
    EXPECT_TRUE(launched_hidden(Args{"--hidden"}));  // the program path counts too
    EXPECT_TRUE(launched_hidden(Args{"kelvopost", "-x", "--hidden", "y"}));
    EXPECT_FALSE(launched_hidden(Args{"kelvopost"}));
    EXPECT_FALSE(launched_hidden(Args{"kelvopost", "--hidden=1"}));
    EXPECT_FALSE(launched_hidden(Args{"kelvopost", "--HIDDEN"}));
    EXPECT_FALSE(launched_hidden(Args{"kelvopost", "--hidden "}));
    EXPECT_FALSE(launched_hidden(Args{"kelvopost", std::string("--hidden\0", 9)}));
    EXPECT_FALSE(launched_hidden(Args{"kelvopost", "\xff--hidden"}));
}

TEST(SetupApp, HiddenLaunchRemovesTheLoginItemThenEndsBeforeTouchingTheWindow) {
    FakeWindow window;
    FakeLoginItem login;
    login.enabled = true;
    login.log = &window.calls;
    Ended ended{&window.calls, std::nullopt};
    std::vector<std::string> args{"kelvopost", "--hidden"};
    setup_app(&window, &login, args, [&](int code) { ended(code); });
    EXPECT_EQ(ended.code, 0);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"login?", "login-off", "end"}));
}

TEST(SetupApp, PlacesThenShowsThenFocuses) {
    FakeWindow window;
    FakeLoginItem login;
    Ended ended{&window.calls, std::nullopt};
    std::vector<std::string> args{"kelvopost", "--hidden=1"};
    setup_app(&window, &login, args, [&](int code) { ended(code); });
    EXPECT_FALSE(ended.code.has_value());
    EXPECT_EQ(login.disables, 0) << "a login item that is not enabled is left alone";
    EXPECT_EQ(window.calls, (std::vector<std::string>{"monitor", "size", "move", "show", "focus"}));
    EXPECT_EQ(window.moved_to, (Position{645, 47}));
}

TEST(SetupApp, ShowsInPlaceWhenMonitorOrSizeIsUnknown) {
    for (int unknown = 0; unknown < 2; ++unknown) {
        FakeWindow window;
        if (unknown == 0) {
            window.monitor.reset();
        } else {
            window.width.reset();
        }
        FakeLoginItem login;
        login.enabled = fail("login-item", "cannot ask");
        std::vector<std::string> args{"kelvopost"};
        setup_app(&window, &login, args, [](int) { FAIL() << "must not end"; });
        EXPECT_FALSE(window.moved_to.has_value());
        ASSERT_GE(window.calls.size(), 2u);
        EXPECT_EQ(window.calls[window.calls.size() - 2], "show");
        EXPECT_EQ(window.calls.back(), "focus");
        EXPECT_EQ(login.disables, 0);
    }
}

TEST(SetupApp, NoWindowAndNoLoginItemIsNotAnError) {
    std::vector<std::string> args{"kelvopost"};
    setup_app(nullptr, nullptr, args, [](int) { FAIL() << "must not end"; });
}

TEST(StartupThread, BuildsTheContextWithTheGivenPageFiles) {
    static constexpr std::string_view digests[] = {"'sha256-x'"};
    PageFiles files({}, digests, {});
    AppContext context = build_context_on_startup_thread(files);
    ASSERT_NE(context.page_files, nullptr);
    EXPECT_EQ(context.page_files->script_digests().size(), 1u);
    EXPECT_EQ(context.config.identifier, "com.kelvopost.client");
}

}  // namespace
}  // namespace kelvo
