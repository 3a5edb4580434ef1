/*
 * Serves page files over the custom scheme and also prepares a page's text for loading directly,
 * with its policy inside. Both paths read from the context's page files and ask for the policy of
 * the page concerned. A scheme request carries that policy as a response header; the direct path
 * has no response headers, so a small scan finds the head and the policy goes in as a meta element
 * there. Registration hands WebKit a bare pointer to the context, which each request then reads.
 */
#include "shell/page_scheme.h"

#include <string>

#include "app/page_files.h"
#include "support/text.h"

namespace kelvo::shell {
namespace {

// Takes over a copy of the body, since WebKit may read the stream after this function has returned
// and `body` is gone. g_memdup2 matches the g_free that the GBytes will use.
void finish(WebKitURISchemeRequest* request, guint status, const char* reason, std::string body,
            std::string_view content_type, const std::string& policy) {
    const gsize size = body.size();
    GBytes* bytes = g_bytes_new_take(g_memdup2(body.data(), size), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // The response takes ownership of the headers here, so they alone are not released below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These drop only our own references; the request, response and stream hold theirs for as long
    // as they need them.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& context = *static_cast<const AppContext*>(data);
    const std::string base_policy = context.config.content_security_policy;
    // Percent escapes stay as written in the path, so the lookup sees "/a%20b.html" and not a
    // space. An address that fails to parse gives null, which leads to the 404 below.
    GUri* uri =
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    // Host and path must be copied or compared before the unref, which frees the strings they
    // point to.
    const bool local = uri != nullptr && g_uri_get_host(uri) != nullptr &&
                       std::string_view(g_uri_get_host(uri)) == "localhost";
    std::string path = uri != nullptr ? g_uri_get_path(uri) : "";
    if (uri != nullptr) {
        g_uri_unref(uri);
    }
    // The bare root stands for the first configured window's page, or "/index.html" when no window
    // is configured.
    if (path.empty() || path == "/") {
        path = "/" + (context.config.windows.empty() ? std::string("index.html")
                                                     : context.config.windows.front().page);
    }
    std::optional<std::string> body;
    if (local && context.page_files) {
        body = context.page_files->read(path);
    }
    // A foreign host, absent page files and an unknown path all end in the same 404, still under
    // the base policy.
    if (!body) {
        finish(request, 404, "Not Found", "", "text/plain", base_policy);
        return;
    }
    finish(request, 200, "OK", std::move(*body), content_type_for(path),
           page_policy(context, path));
}

constexpr std::string_view html_spaces = " \t\r\n\f";

// The character after the name must end it, so "<head>" and "<HEAD lang" match "head" but
// "<header>" does not. The size check covers '<', the name and that character.
bool starts_with_tag(std::string_view text, std::string_view name) {
    if (text.size() < name.size() + 2 || text[0] != '<' ||
        !equals_ignoring_ascii_case(text.substr(1, name.size()), name)) {
        return false;
    }
    const char after = text[name.size() + 1];
    return after == '>' || after == '/' || html_spaces.find(after) != std::string_view::npos;
}

// Just past the head's start tag, when only the doctype, comments and the html tag come before it.
std::optional<std::size_t> head_content_start(std::string_view html) {
    // For "<!doctype html><html><head>" the position moves from 0 to 15 to 21, and the result is
    // 27.
    std::size_t at = 0;
    while (true) {
        at = html.find_first_not_of(html_spaces, at);
        if (at == std::string_view::npos || html[at] != '<') {
            return std::nullopt;
        }
        const auto rest = html.substr(at);
        const bool comment = rest.starts_with("<!--");
        const auto end = comment ? html.find("-->", at + 4) : html.find('>', at);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        if (starts_with_tag(rest, "head")) {
            return end + 1;
        }
        if (!rest.starts_with("<!") && !starts_with_tag(rest, "html")) {
            return std::nullopt;
        }
        at = end + (comment ? 3 : 1);
    }
}

// Escapes for a double-quoted attribute; single quotes, as in 'self', pass through unchanged.
std::string attribute_text(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

}  // namespace

std::optional<std::string> with_policy(std::string html, std::string_view policy) {
    const auto at = head_content_start(html);
    if (!at) {
        return std::nullopt;
    }
    html.insert(*at, "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                         attribute_text(policy) + "\">");
    return html;
}

std::optional<std::string> page_document(const AppContext& context, std::string_view page) {
    if (!context.page_files) {
        return std::nullopt;
    }
    auto html = context.page_files->read(page);
    if (!html) {
        return std::nullopt;
    }
    return with_policy(std::move(*html), page_policy(context, page));
}

void register_page_scheme(WebKitWebContext* web_context, const AppContext& context) {
    // WebKit's user data is not const, hence the cast; on_request reads it as const again. With no
    // destroy callback, WebKit never frees the context.
    webkit_web_context_register_uri_scheme(web_context, "kelvo", on_request,
                                           const_cast<AppContext*>(&context), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "kelvo");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kelvo");
}

}  // namespace kelvo::shell
