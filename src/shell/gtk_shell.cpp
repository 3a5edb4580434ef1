#include "shell/gtk_shell.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/child_processes.h"
#include "platform/folders.h"
#include "platform/opener.h"
#include "shell/automation.h"
#include "shell/bridge.h"
#include "shell/bridge_script.h"
#include "shell/display_watch.h"
#include "shell/exit_pass.h"
#include "shell/main_loop.h"
#include "shell/page_scheme.h"
#include "support/files.h"

namespace kelvo::shell {
namespace {

// The window "main", its web view and the event loop, behind the command bodies' AppHandle and
// the main thread's MainWindow. GTK is touched on the main thread only: AppHandle calls from other
// threads post there and act only while the shell is open, so a task that outlives the loop finds
// nothing left to touch.
class GtkShell final : public AppHandle,
                       public MainWindow,
                       public std::enable_shared_from_this<GtkShell> {
public:
    GtkShell(AppContext context, PageSettings page_settings, Automation automation)
        : m_context(std::move(context)),
          m_identifier(m_context.config.identifier),
          m_page_settings(std::move(page_settings)),
          m_automation(automation),
          m_exit(ExitPass::Hooks{
              .event =
                  [this] {
                      if (m_run_event) {
                          m_run_event(*this, RunEvent::exit);
                      }
                  },
              .end_page_processes = end_web_processes,
              .end_process =
                  [](int code) {
                      std::fflush(nullptr);
                      // GTK's state and the display's are past use: neither destructors nor
                      // at-exit handlers run.
                      std::_Exit(code);
                  },
              .lost_display_code = lost_display_exit_code,
          }) {}

    // Main thread, once: the window hidden with its page, and the bridge to the commands.
    void open(CommandTable commands, std::shared_ptr<TaskRunner> tasks);
    // Main thread, after the loop: the window goes, and so does every later call's effect.
    void close();
    int run_loop(std::function<void(MainWindow&, AppHandle&)> setup,
                 std::function<void(AppHandle&, RunEvent)> run_event);

    void post(std::function<void()> task) override { post_to_main(std::move(task)); }

    void emit(std::string_view event, Json payload) override {
        on_main([name = std::string(event), payload = std::move(payload)](GtkShell& shell) {
            if (shell.m_bridge) {
                shell.m_bridge->emit(name, payload);
            }
        });
    }

    bool set_always_on_top(bool on) override {
        if (!m_window_alive) {
            return false;
        }
        on_main([on](GtkShell& shell) {
            if (shell.m_window != nullptr) {
                gtk_window_set_keep_above(GTK_WINDOW(shell.m_window), on);
            }
        });
        return true;
    }

    void exit(int code) override {
        on_main([code](GtkShell& shell) { shell.quit(code); });
    }

    Result<void> open_url(const std::string& url) override { return platform::open_url(url); }

    Result<std::filesystem::path> app_folder() override {
        return platform::app_folder(m_identifier);
    }

    void close_page(const std::function<void()>& then) override;

    void evaluate(std::string script) override {
        if (m_view != nullptr) {
            webkit_web_view_evaluate_javascript(m_view, script.data(),
                                                static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
    }

    bool has_window() override { return m_window != nullptr; }

    std::optional<MonitorGeometry> current_monitor() override {
        if (m_window == nullptr) {
            return std::nullopt;
        }
        gtk_widget_realize(m_window);
        GdkWindow* surface = gtk_widget_get_window(m_window);
        if (surface == nullptr) {
            return std::nullopt;
        }
        GdkMonitor* monitor =
            gdk_display_get_monitor_at_window(gdk_window_get_display(surface), surface);
        if (monitor == nullptr) {
            return std::nullopt;
        }
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        const int scale = gdk_monitor_get_scale_factor(monitor);
        return MonitorGeometry{.x = area.x * scale,
                               .y = area.y * scale,
                               .width = area.width * scale,
                               .height = area.height * scale,
                               .scale = static_cast<double>(scale)};
    }

    std::optional<std::int32_t> outer_width() override {
        if (m_window == nullptr) {
            return std::nullopt;
        }
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
        if (width <= 0) {
            return std::nullopt;
        }
        return width * window_scale();
    }

    void move_window(Position physical) override {
        if (m_window != nullptr) {
            const int scale = window_scale();
            gtk_window_move(GTK_WINDOW(m_window), physical.x / scale, physical.y / scale);
        }
    }

    void show_window() override {
        if (m_window != nullptr) {
            gtk_widget_show(m_window);
        }
    }

    void focus_window() override {
        if (m_window != nullptr) {
            gtk_window_present(GTK_WINDOW(m_window));
        }
    }

private:
    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                  gpointer data);
    static void on_destroy(GtkWidget*, gpointer data);
    static void on_view_close(WebKitWebView*, gpointer data);
    void watch_end_signals();
    // The display has gone: the exit event runs as after a signal, or goes on if it runs, without
    // touching the display again, and the process ends.
    void end_without_display(LossRoute route);
    // Closes the window and waits a while for WebKit's processes to end, until the display goes.
    void close_page_with_display();
    // Ends WebKit's processes without the display, and waits for them to be gone.
    static void end_web_processes();
    void build_window();
    // The window and its view go, and with them the automation host.
    void destroy_window();

    // The scale of the monitor the window is on, as GTK keeps it for the window itself.
    int window_scale() const { return std::max(1, gtk_widget_get_scale_factor(m_window)); }

    // Runs on the main thread while this shell is still open.
    void on_main(std::function<void(GtkShell&)> action) {
        post_to_main([weak = weak_from_this(), action = std::move(action)] {
            if (auto shell = weak.lock(); shell && !shell->m_closed) {
                action(*shell);
            }
        });
    }

    void quit(int code) {
        m_exit_code = code;
        if (m_loop != nullptr && g_main_loop_is_running(m_loop)) {
            if (m_run_event) {
                m_run_event(*this, RunEvent::exit_requested);
            }
            g_main_loop_quit(m_loop);
        }
    }

    AppContext m_context;
    const std::string m_identifier;
    const PageSettings m_page_settings;
    const Automation m_automation;
    std::unique_ptr<AutomationHost> m_automation_host;
    std::unique_ptr<Bridge> m_bridge;
    std::function<void(MainWindow&, AppHandle&)> m_setup;
    std::function<void(AppHandle&, RunEvent)> m_run_event;
    guint m_ready_source = 0;
    std::vector<guint> m_signal_sources;
    GMainLoop* m_loop = nullptr;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    std::atomic<bool> m_window_alive{false};
    bool m_closed = false;
    ExitPass m_exit;
    int m_exit_code = 0;
};

void GtkShell::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                 gpointer data) {
    auto& shell = *static_cast<GtkShell*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (shell.m_view == nullptr || shell.m_bridge == nullptr || !jsc_value_is_string(value)) {
        return;
    }
    char* text = jsc_value_to_string(value);
    const char* uri = webkit_web_view_get_uri(shell.m_view);
    shell.m_bridge->on_message(uri != nullptr ? uri : "", text != nullptr ? text : "");
    g_free(text);
}

void GtkShell::on_destroy(GtkWidget*, gpointer data) {
    auto& shell = *static_cast<GtkShell*>(data);
    shell.m_window_alive = false;
    shell.m_window = nullptr;
    shell.m_view = nullptr;
    if (shell.m_automation_host) {
        shell.m_automation_host->set_view(nullptr);
    }
    shell.quit(0);
}

void GtkShell::destroy_window() {
    if (m_window != nullptr) {
        g_signal_handlers_disconnect_by_data(m_window, this);
        gtk_widget_destroy(m_window);
    }
    m_window_alive = false;
    m_window = nullptr;
    m_view = nullptr;
    m_automation_host.reset();  // it holds the web context, and so WebKit's network process
}

void GtkShell::close_page(const std::function<void()>& then) {
    m_exit.close_page([this] { close_page_with_display(); }, then);
}

void GtkShell::close_page_with_display() {
    destroy_window();
    // With the view and its context gone, WebKit ends its processes; the network process writes
    // the page's storage on its way out. Closing the page is a conversation with them, carried
    // by the main context, so it keeps turning.
    constexpr auto limit = std::chrono::seconds(5);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!m_exit.display_lost() && !platform::running_children("WebKit").empty() &&
           std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

void GtkShell::end_web_processes() {
    constexpr auto limit = std::chrono::seconds(5);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (auto left = platform::running_children("WebKit");
         !left.empty() && std::chrono::steady_clock::now() < deadline;
         left = platform::running_children("WebKit")) {
        // Nothing of the page is kept: they are stopped before they write it back.
        for (const pid_t pid : left) {
            ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The shell whose display is watched; the watch calls a plain function.
GtkShell* watched_shell = nullptr;

void GtkShell::end_without_display(LossRoute route) {
    m_window_alive = false;
    m_exit.lose_display(route);
}

// The end of an automation session closes its view; without this the driver would end the
// process, and the exit clean-up with it.
void GtkShell::on_view_close(WebKitWebView*, gpointer data) {
    static_cast<GtkShell*>(data)->quit(0);
}

// A log-out, a shutdown or a kill asks the program to end: it goes the way of quitting, so its
// tasks stop and a requested removal still takes the application's folders and token. GLib
// notes the signal and hands it to the loop; no work happens in the signal handler itself.
void GtkShell::watch_end_signals() {
    struct Watch {
        GtkShell* shell;
        int signal;
    };
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        m_signal_sources.push_back(g_unix_signal_add_full(
            G_PRIORITY_HIGH, signal,
            [](gpointer data) -> gboolean {
                const auto& watch = *static_cast<Watch*>(data);
                // As a shell reports a program its signal ended.
                watch.shell->quit(128 + watch.signal);
                return G_SOURCE_CONTINUE;
            },
            new Watch{this, signal}, [](gpointer data) { delete static_cast<Watch*>(data); }));
    }
}

// Only our own page is ever shown: links and dropped files never navigate the view.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uri == nullptr ||
        !is_own_page(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

WebKitWebContext* make_web_context(const AppContext& context) {
    WebKitWebsiteDataManager* data = nullptr;
    if (auto folders = platform::web_view_folders(context.config.identifier)) {
        // WebKit makes its folder inside the data folder, which must be the user's alone first.
        (void)make_private_folder(folders->data.parent_path());
        const auto data_folder = folders->data.string();
        const auto cache_folder = folders->cache.string();
        data =
            webkit_website_data_manager_new("base-data-directory", data_folder.c_str(),
                                            "base-cache-directory", cache_folder.c_str(), nullptr);
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    return web_context;
}

}  // namespace

void GtkShell::build_window() {
    const WindowConfig& config = m_context.config.windows.front();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    GdkGeometry limits{};
    limits.min_width = config.min_width;
    limits.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);

    GdkPixbuf* icon = gdk_pixbuf_new_from_data(m_context.icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE,
                                               8, WindowIcon::size, WindowIcon::size,
                                               WindowIcon::size * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);

    WebKitWebContext* web_context = make_web_context(m_context);
    register_page_scheme(web_context, m_context);
    const bool automation = m_automation == Automation::allowed;
    if (automation) {
        m_automation_host = std::make_unique<AutomationHost>(
            web_context, AutomationHost::Application{.name = m_context.config.product_name,
                                                     .major = m_context.identity.version.major,
                                                     .minor = m_context.identity.version.minor,
                                                     .micro = m_context.identity.version.patch});
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(
        bridge_script(m_page_settings).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-received::kelvo", G_CALLBACK(on_script_message),
                     this);
    webkit_user_content_manager_register_script_message_handler(content, "kelvo");

    // The page is a small form: drawing it on the processor costs little, while compositing on
    // the GPU first sets up a GL context (in software where there is no GPU driver), which held
    // the first screen back by a third of a second and took some 35 MiB. A session driven by
    // WebDriver keeps WebKit's default: WebKitGTK never answers its screenshots otherwise. Given
    // at construction, before the view sets up its drawing.
    WebKitSettings* settings =
        webkit_settings_new_with_settings("enable-developer-extras", FALSE, nullptr);
    if (!automation) {
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content,
        "settings", settings, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(web_context);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         auto& shell = *static_cast<GtkShell*>(data);
                         if (event == WEBKIT_LOAD_COMMITTED && shell.m_bridge) {
                             shell.m_bridge->page_loaded();
                         }
                     }),
                     this);

    if (automation) {
        g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
        m_automation_host->set_view(view);
    }

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);

    m_window = window;
    m_view = view;
    m_window_alive = true;
    const std::string page = "/" + config.page;
    const std::string uri = std::string(page_origin) + page;
    if (const auto document = page_document(m_context, page)) {
        GBytes* bytes = g_bytes_new(document->data(), document->size());
        webkit_web_view_load_bytes(view, bytes, "text/html", "UTF-8", uri.c_str());
        g_bytes_unref(bytes);
    } else {
        webkit_web_view_load_uri(view, uri.c_str());
    }
}

void GtkShell::open(CommandTable commands, std::shared_ptr<TaskRunner> tasks) {
    m_bridge = std::make_unique<Bridge>(Bridge::Options{
        .permissions = m_context.permissions,
        .version = m_context.config.version,
        .commands = std::move(commands),
        .tasks = std::move(tasks),
        .app = shared_from_this(),
        .window = shared_from_this(),
    });
    m_loop = g_main_loop_new(nullptr, FALSE);
    build_window();
}

int GtkShell::run_loop(std::function<void(MainWindow&, AppHandle&)> setup,
                       std::function<void(AppHandle&, RunEvent)> run_event) {
    m_setup = std::move(setup);
    m_run_event = std::move(run_event);
    watch_end_signals();
    watched_shell = this;
    watch_display_loss(gdk_display_get_default(), [](LossRoute route) {
        if (watched_shell != nullptr) {
            watched_shell->end_without_display(route);
        }
    });
    m_ready_source = g_idle_add_once(
        [](gpointer data) {
            auto& shell = *static_cast<GtkShell*>(data);
            shell.m_ready_source = 0;
            if (shell.m_run_event) {
                shell.m_run_event(shell, RunEvent::ready);
            }
            if (shell.m_setup) {
                shell.m_setup(shell, shell);
            }
        },
        this);
    g_main_loop_run(m_loop);
    m_exit.run();
    return m_exit_code;
}

void GtkShell::close() {
    m_closed = true;
    watched_shell = nullptr;
    if (m_ready_source != 0) {
        g_source_remove(m_ready_source);
        m_ready_source = 0;
    }
    for (const guint source : m_signal_sources) {
        g_source_remove(source);
    }
    m_signal_sources.clear();
    // The bridge and the hooks hold the task runner: once they are gone, a task that still holds
    // this shell no longer holds, through it, the runner it runs on.
    m_bridge.reset();
    m_setup = nullptr;
    m_run_event = nullptr;
    destroy_window();
    if (m_loop != nullptr) {
        g_main_loop_unref(m_loop);
        m_loop = nullptr;
    }
}

Result<int> run_shell(ShellOptions options) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return fail("no-display", "cannot open the display");
    }
    if (options.context.config.windows.empty()) {
        return fail("no-window", "the configuration has no window");
    }
    g_set_prgname(options.context.config.identifier.c_str());
    g_set_application_name(options.context.config.product_name.c_str());

    auto shell = std::make_shared<GtkShell>(std::move(options.context),
                                            std::move(options.page_settings), options.automation);
    shell->open(std::move(options.commands), std::move(options.tasks));
    const int code = shell->run_loop(std::move(options.setup), std::move(options.run_event));
    shell->close();
    return code;
}

}  // namespace kelvo::shell
