#include "shell/gtk_shell.h"

#include <atomic>
#include <cstdlib>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/startup.h"
#include "platform/folders.h"
#include "platform/opener.h"
#include "shell/bridge.h"
#include "shell/bridge_script.h"
#include "shell/main_loop.h"
#include "shell/page_scheme.h"

namespace kelvo::shell {
namespace {

// Everything the main loop owns. It lives until the process ends, because command bodies on
// other threads may still hold the app handle while the process exits.
struct ShellState {
    explicit ShellState(AppContext app_context) : context(std::move(app_context)) {}

    AppContext context;
    std::unique_ptr<Dispatcher> dispatcher;
    std::unique_ptr<platform::LoginItem> login_item;
    std::vector<std::string> arguments;
    GMainLoop* loop = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::atomic<bool> window_alive{false};
    int exit_code = 0;
    std::unique_ptr<Bridge> bridge;
    std::shared_ptr<AppHandle> app;

    void quit(int code) {
        exit_code = code;
        if (loop != nullptr && g_main_loop_is_running(loop)) {
            on_run_event(*app, RunEvent::exit_requested);
            g_main_loop_quit(loop);
        }
    }
};

class WebViewSink final : public PageSink {
public:
    explicit WebViewSink(ShellState& state) : m_state(state) {}

    void evaluate(std::string script) override {
        if (m_state.view != nullptr) {
            webkit_web_view_evaluate_javascript(m_state.view, script.data(),
                                                static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
    }
    void post(std::function<void()> task) override { post_to_main(std::move(task)); }

private:
    ShellState& m_state;
};

class ShellAppHandle final : public AppHandle {
public:
    explicit ShellAppHandle(ShellState& state) : m_state(state) {}

    Result<void> emit(std::string_view event, std::string payload_json) override {
        Json payload = Json::parse(payload_json, nullptr, false);
        if (payload.is_discarded()) {
            return fail("emit-failed", "the payload is not JSON");
        }
        post_to_main([&state = m_state, name = std::string(event), payload = std::move(payload)] {
            if (state.bridge) {
                state.bridge->emit(name, payload);
            }
        });
        return {};
    }

    bool set_always_on_top(bool on) override {
        if (!m_state.window_alive) {
            return false;
        }
        post_to_main([&state = m_state, on] {
            if (state.window != nullptr) {
                gtk_window_set_keep_above(GTK_WINDOW(state.window), on);
            }
        });
        return true;
    }

    void exit(int code) override {
        post_to_main([&state = m_state, code] { state.quit(code); });
    }

    Result<void> open_url(const std::string& url) override { return platform::open_url(url); }

    Result<std::filesystem::path> app_folder() override {
        return platform::app_folder(m_state.context.config.identifier);
    }

private:
    ShellState& m_state;
};

class GtkMainWindow final : public MainWindow {
public:
    explicit GtkMainWindow(GtkWidget* window) : m_window(GTK_WINDOW(window)) {}

    std::optional<MonitorGeometry> current_monitor() override {
        gtk_widget_realize(GTK_WIDGET(m_window));
        GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(m_window));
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
        m_scale = gdk_monitor_get_scale_factor(monitor);
        return MonitorGeometry{.x = area.x * m_scale,
                               .y = area.y * m_scale,
                               .width = area.width * m_scale,
                               .height = area.height * m_scale,
                               .scale = static_cast<double>(m_scale)};
    }

    std::optional<std::int32_t> outer_width() override {
        int width = 0;
        int height = 0;
        gtk_window_get_size(m_window, &width, &height);
        if (width <= 0) {
            return std::nullopt;
        }
        return width * m_scale;
    }

    void move_to(Position physical) override {
        const int scale = m_scale > 0 ? m_scale : 1;
        gtk_window_move(m_window, physical.x / scale, physical.y / scale);
    }

    void show() override { gtk_widget_show(GTK_WIDGET(m_window)); }
    void focus() override { gtk_window_present(m_window); }

private:
    GtkWindow* m_window;
    int m_scale = 1;
};

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto& state = *static_cast<ShellState*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (state.view == nullptr || state.bridge == nullptr || !jsc_value_is_string(value)) {
        return;
    }
    char* text = jsc_value_to_string(value);
    const char* uri = webkit_web_view_get_uri(state.view);
    state.bridge->on_message(uri != nullptr ? uri : "", text != nullptr ? text : "");
    g_free(text);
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
    auto app_folder = platform::app_folder(context.config.identifier);
    auto cache = platform::cache_home();
    if (app_folder && cache) {
        const auto data_folder = (*app_folder / "webkit").string();
        const auto cache_folder = (*cache / context.config.identifier).string();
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

void build_window(ShellState& state) {
    const WindowConfig& config = state.context.config.windows.front();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    GdkGeometry limits{};
    limits.min_width = config.min_width;
    limits.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);

    GdkPixbuf* icon = gdk_pixbuf_new_from_data(state.context.icon.rgba.data(), GDK_COLORSPACE_RGB,
                                               TRUE, 8, WindowIcon::size, WindowIcon::size,
                                               WindowIcon::size * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);

    WebKitWebContext* web_context = make_web_context(state.context);
    register_page_scheme(web_context, state.context);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(
        std::string(bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-received::kelvo", G_CALLBACK(on_script_message),
                     &state);
    webkit_user_content_manager_register_script_message_handler(content, "kelvo");

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(web_context);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         auto& shell = *static_cast<ShellState*>(data);
                         if (event == WEBKIT_LOAD_COMMITTED && shell.bridge) {
                             shell.bridge->page_loaded();
                         }
                     }),
                     &state);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto& shell = *static_cast<ShellState*>(data);
                         shell.window_alive = false;
                         shell.window = nullptr;
                         shell.view = nullptr;
                         shell.quit(0);
                     }),
                     &state);

    state.window = window;
    state.view = view;
    state.window_alive = true;
    webkit_web_view_load_uri(view, (std::string(page_origin) + "/" + config.page).c_str());
}

}  // namespace

Result<int> run_shell(ShellOptions options) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return fail("no-display", "cannot open the display");
    }
    if (options.context.config.windows.empty()) {
        return fail("no-window", "the configuration has no window");
    }
    g_set_prgname(options.context.config.identifier.c_str());
    g_set_application_name(options.context.config.product_name.c_str());

    auto* state = new ShellState(std::move(options.context));
    state->dispatcher = std::make_unique<Dispatcher>(std::move(options.bodies));
    state->login_item = std::move(options.login_item);
    state->arguments = std::move(options.arguments);
    state->app = std::make_shared<ShellAppHandle>(*state);
    state->bridge = std::make_unique<Bridge>(Bridge::Options{
        .permissions = &state->context.permissions,
        .version = state->context.config.version,
        .dispatcher = state->dispatcher.get(),
        .app = state->app,
        .sink = std::make_shared<WebViewSink>(*state),
        .open_url = [](const std::string& url) { return platform::open_url(url); },
    });
    state->loop = g_main_loop_new(nullptr, FALSE);

    build_window(*state);

    g_idle_add_once(
        [](gpointer data) {
            auto& shell = *static_cast<ShellState*>(data);
            on_run_event(*shell.app, RunEvent::ready);
            std::optional<GtkMainWindow> window;
            if (shell.window != nullptr) {
                window.emplace(shell.window);
            }
            setup_app(window ? &*window : nullptr, shell.login_item.get(), shell.arguments,
                      [](int code) { std::exit(code); });
        },
        state);

    g_main_loop_run(state->loop);
    on_run_event(*state->app, RunEvent::exit);
    return state->exit_code;
}

}  // namespace kelvo::shell
