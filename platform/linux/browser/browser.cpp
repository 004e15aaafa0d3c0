// The embedded browser on WebKitGTK: one WebKitWebView per Browser, placed as the child window
// "Internet Explorer_Server". Its signals become BrowserEvents calls, one at a time: whatever
// WebKit reports while the host is still answering (or while a script call waits for the page)
// is queued and delivered in order afterwards, and a navigation decision waits with it, so the
// host is never re-entered and a link is followed only once the host has let its click go on.
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <utility>

#include "platform/browser.h"
#include "platform/last_error.h"
#include "platform/linux/browser/page_script.h"
#include "platform/linux/window/gtk_display.h"
#include "platform/linux/window/widget_host.h"

namespace platform {
namespace {
using browser_internal::kMessageHandler;
using browser_internal::kScriptWorld;

constexpr auto kScriptTimeout = std::chrono::seconds(10);

LRESULT BrowserWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProc(hwnd, message, wParam, lParam);
}

bool RegisterBrowserClass() {
    static const bool registered = [] {
        WNDCLASS cls;
        cls.lpfnWndProc = BrowserWindowProc;
        cls.lpszClassName = kBrowserWindowClass;
        return RegisterClass(cls);
    }();
    return registered;
}

// One web context per data folder: the page's content, cookies and cache live there.
WebKitWebContext* ContextFor(const std::string& dataDir) {
    static std::map<std::string, WebKitWebContext*> contexts;
    auto& context = contexts[dataDir];
    if (context == nullptr) {
        const std::string data = dataDir + "/data";
        const std::string cache = dataDir + "/cache";
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        context = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        const std::string cookies = data + "/cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                                     cookies.c_str(),
                                                     WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    return context;
}

// The user's text scaling (GNOME's text-scaling-factor), 1.0 when the desktop sets none.
double UserTextScaling() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr)
        return 1.0;
    GSettingsSchema* schema =
        g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (schema == nullptr)
        return 1.0;
    double factor = 1.0;
    if (g_settings_schema_has_key(schema, "text-scaling-factor")) {
        GSettings* settings = g_settings_new("org.gnome.desktop.interface");
        factor = g_settings_get_double(settings, "text-scaling-factor");
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return factor > 0 ? factor : 1.0;
}

bool IsFileUri(const std::string& uri) {
    return g_strcmp0(g_uri_peek_scheme(uri.c_str()), "file") == 0;
}

unsigned ProblemsOf(GTlsCertificateFlags flags) {
    unsigned problems = 0;
    if (flags & G_TLS_CERTIFICATE_UNKNOWN_CA)
        problems |= kCertUnknownAuthority;
    if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY)
        problems |= kCertNameMismatch;
    if (flags & (G_TLS_CERTIFICATE_NOT_ACTIVATED | G_TLS_CERTIFICATE_EXPIRED))
        problems |= kCertDates;
    if (flags &
        (G_TLS_CERTIFICATE_REVOKED | G_TLS_CERTIFICATE_INSECURE | G_TLS_CERTIFICATE_GENERIC_ERROR))
        problems |= kCertOther;
    return problems;
}

ScriptValue ToScriptValue(JSCValue* value) {
    ScriptValue out;
    if (value == nullptr || jsc_value_is_undefined(value))
        return out;
    if (jsc_value_is_null(value)) {
        out.kind = ScriptValue::Kind::Null;
    } else if (jsc_value_is_boolean(value)) {
        out.kind = ScriptValue::Kind::Boolean;
        out.boolean = jsc_value_to_boolean(value);
    } else if (jsc_value_is_number(value)) {
        out.kind = ScriptValue::Kind::Number;
        out.number = jsc_value_to_double(value);
    } else {
        out.kind = ScriptValue::Kind::String;
        char* text =
            jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
        out.text = text != nullptr ? text : "";
        g_free(text);
    }
    return out;
}

std::string StringProperty(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string out;
    if (value != nullptr && jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        out = text;
        g_free(text);
    }
    if (value != nullptr)
        g_object_unref(value);
    return out;
}

double NumberProperty(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    const double out =
        value != nullptr && jsc_value_is_number(value) ? jsc_value_to_double(value) : 0;
    if (value != nullptr)
        g_object_unref(value);
    return out;
}

bool BoolProperty(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    const bool out = value != nullptr && jsc_value_to_boolean(value);
    if (value != nullptr)
        g_object_unref(value);
    return out;
}

}  // namespace

struct Browser::Impl : std::enable_shared_from_this<Impl> {
    BrowserEvents* events = nullptr;
    HWND hwnd;
    // Held by a reference of ours: closing the window that holds the view destroys the widget,
    // possibly before the browser itself is closed.
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    bool viewDisposed = false;
    WebKitWebContext* context = nullptr;
    bool destroyed = false;
    // Calls into the host in progress (script calls included), and what waits for them.
    int depth = 0;
    std::deque<std::function<void()>> waiting;
    unsigned drainSource = 0;
    // The host's answer for the last click or key press on a link: the link and whether it
    // may be followed. The navigation it starts is decided by it.
    std::optional<std::pair<std::string, bool>> linkVerdict;
    // A top-level load the host cancelled, whose end is not reported.
    bool cancelledLoad = false;
    // The address whose certificate the host refused while busy; its next problem is refused.
    std::string refusedCertificate;
    ProxyChooser proxyChooser;
    std::optional<std::optional<std::string>> appliedProxy;  // as last given to the engine
    // The document shown, and the file the host itself asked for since: a page that did not
    // come from a file may open no file (the zones of the Windows browser control), the host
    // may (the client's cached home page).
    std::string shownUri;
    std::string hostFile;

    // Sets the proxy the host chooses for uri on the view's network session, before the load
    // of uri goes out.
    void ChooseProxy(const std::string& uri) {
        const char* scheme = g_uri_peek_scheme(uri.c_str());
        if (!proxyChooser || scheme == nullptr ||
            (g_strcmp0(scheme, "http") != 0 && g_strcmp0(scheme, "https") != 0))
            return;
        auto proxy = proxyChooser(uri);
        if (appliedProxy == proxy)
            return;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(context);
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (proxy) {
            const std::string server = "http://" + *proxy;
            WebKitNetworkProxySettings* settings =
                webkit_network_proxy_settings_new(server.c_str(), nullptr);
            webkit_website_data_manager_set_network_proxy_settings(
                manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
            webkit_network_proxy_settings_free(settings);
        } else {
            webkit_website_data_manager_set_network_proxy_settings(
                manager, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
        }
        appliedProxy = std::move(proxy);
    }

    // Whether a call into the host is in progress or waiting.
    bool Busy() const { return depth > 0 || !waiting.empty(); }

    // Runs a call into the host now, or after those in progress and waiting, in order.
    void Deliver(std::function<void()> call) {
        if (Busy()) {
            waiting.push_back(std::move(call));
            if (depth == 0)
                DrainLater();
            return;
        }
        const auto self = shared_from_this();
        ++depth;
        call();
        --depth;
        Drain();
    }

    void Drain() {
        while (depth == 0 && !waiting.empty()) {
            auto call = std::move(waiting.front());
            waiting.pop_front();
            ++depth;
            call();
            --depth;
        }
    }

    // After a script call made outside any event: what came meanwhile is delivered from the
    // main loop, not from inside the caller's code.
    void DrainLater() {
        if (waiting.empty() || drainSource != 0)
            return;
        auto* weak = new std::weak_ptr<Impl>(shared_from_this());
        drainSource = g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                if (auto self = static_cast<std::weak_ptr<Impl>*>(data)->lock()) {
                    self->drainSource = 0;
                    self->Drain();
                }
                return G_SOURCE_REMOVE;
            },
            weak, [](gpointer data) { delete static_cast<std::weak_ptr<Impl>*>(data); });
    }

    void DecideNavigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
        if (destroyed) {
            webkit_policy_decision_ignore(decision);
            return;
        }
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const std::string uri = webkit_uri_request_get_uri(request);
        if (IsFileUri(uri) && !IsFileUri(shownUri) && uri != hostFile) {
            webkit_policy_decision_ignore(decision);
            return;
        }
        if (webkit_navigation_action_get_navigation_type(action) ==
            WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
            const auto verdict = std::exchange(linkVerdict, std::nullopt);
            if (verdict && verdict->first == uri && !verdict->second) {
                webkit_policy_decision_ignore(decision);
                return;
            }
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // The notice has one view: a link for a new window opens in it.
            webkit_policy_decision_ignore(decision);
            webkit_web_view_load_request(view, request);
            return;
        }
        ChooseProxy(uri);
        webkit_policy_decision_use(decision);
    }

    void OnScriptMessage(JSCValue* message) {
        if (message == nullptr || !jsc_value_is_string(message))
            return;
        char* text = jsc_value_to_string(message);
        JSCValue* object = jsc_value_new_from_json(jsc_value_get_context(message), text);
        g_free(text);
        if (object == nullptr)
            return;
        const std::string kind = StringProperty(object, "kind");
        if (kind == "event") {
            PageEvent event;
            event.type = StringProperty(object, "type");
            event.keyCode = static_cast<int>(NumberProperty(object, "keyCode"));
            event.ctrlKey = BoolProperty(object, "ctrlKey");
            event.element = static_cast<std::uint32_t>(NumberProperty(object, "element"));
            const std::string link = StringProperty(object, "link");
            // Answered from the main loop, not from inside the engine's delivery of this
            // message: until that returns the engine takes no other message from the page, and
            // the rules' script calls would wait for ever on a page that waits for a decision.
            waiting.push_back([this, event, link] {
                if (destroyed)
                    return;
                const bool go = events->OnPageEvent(event);
                if (!link.empty())
                    linkVerdict = std::make_pair(link, go);
            });
            if (depth == 0)
                DrainLater();
        } else if (kind == "activate") {
            const std::string name = StringProperty(object, "name");
            Deliver([this, name] {
                if (!destroyed)
                    events->OnActivate(name);
            });
        }
        g_object_unref(object);
    }

    void Close() {
        if (destroyed)
            return;
        destroyed = true;
        const auto self = shared_from_this();
        if (drainSource != 0)
            g_source_remove(drainSource);
        if (view != nullptr) {
            g_signal_handlers_disconnect_by_data(view, this);
            g_signal_handlers_disconnect_by_data(content, this);
            if (!viewDisposed)
                webkit_web_view_stop_loading(view);
        }
        events->OnQuit();
        // Decisions still waiting are refused; nothing more reaches the host.
        while (!waiting.empty()) {
            auto call = std::move(waiting.front());
            waiting.pop_front();
            call();
        }
        DestroyWindow(hwnd);
        if (content != nullptr)
            g_object_unref(std::exchange(content, nullptr));
        if (view != nullptr)
            g_object_unref(std::exchange(view, nullptr));
    }
};

namespace {

using Impl = Browser::Impl;

// Whether a navigation only moves to a fragment of the document that is shown.
bool IsJumpWithinPage(WebKitWebView* view, WebKitPolicyDecision* decision,
                      WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return false;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string target =
        webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const char* shown = webkit_web_view_get_uri(view);
    const auto hash = target.find('#');
    if (shown == nullptr || hash == std::string::npos)
        return false;
    const std::string_view current(shown);
    return current.substr(0, current.find('#')) == std::string_view(target).substr(0, hash);
}

gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
            // A frame inside the page is loading a document of its own.
            const std::string uri =
                webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            impl->Deliver([impl, uri] {
                if (!impl->destroyed)
                    impl->events->OnBeforeNavigate(uri, false);
            });
        } else if (impl->Busy()) {
            // The host is busy, perhaps reading the page that is being left: the new document
            // takes the old one's place only once the host is done.
            g_object_ref(decision);
            impl->Deliver([impl, decision] {
                if (impl->destroyed)
                    webkit_policy_decision_ignore(decision);
                else
                    webkit_policy_decision_use(decision);
                g_object_unref(decision);
            });
            return TRUE;
        }
        return FALSE;
    }
    if (impl->Busy() && IsJumpWithinPage(view, decision, type)) {
        // The engine waits for this answer before it runs anything else in the page, a script
        // the host is waiting for included: held back, both would wait for each other.
        impl->DecideNavigation(decision, type);
        return TRUE;
    }
    g_object_ref(decision);
    impl->Deliver([impl, decision, type] {
        impl->DecideNavigation(decision, type);
        g_object_unref(decision);
    });
    return TRUE;
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* current = webkit_web_view_get_uri(view);
    const std::string uri = current != nullptr ? current : "";
    if (event == WEBKIT_LOAD_COMMITTED) {
        impl->shownUri = uri;
        impl->hostFile.clear();
    } else if (event == WEBKIT_LOAD_STARTED) {
        impl->Deliver([impl, uri] {
            if (impl->destroyed)
                return;
            impl->cancelledLoad = false;
            if (!impl->events->OnBeforeNavigate(uri, true)) {
                impl->cancelledLoad = true;
                webkit_web_view_stop_loading(impl->view);
            }
        });
    } else if (event == WEBKIT_LOAD_FINISHED) {
        impl->Deliver([impl, uri] {
            if (impl->destroyed || std::exchange(impl->cancelledLoad, false))
                return;
            impl->events->OnDocumentComplete(uri);
        });
    }
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* failingUri, GError* error,
                      gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // A load that was stopped, or replaced by another, has not failed.
    if (impl->cancelledLoad ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return impl->cancelledLoad;
    const std::string uri = failingUri != nullptr ? failingUri : "";
    const int status = error != nullptr ? error->code : 0;
    if (impl->Busy()) {
        impl->Deliver([impl, uri, status] {
            if (!impl->destroyed)
                impl->events->OnNavigateError(uri, status);
        });
        return FALSE;
    }
    bool leave = true;
    impl->Deliver([&] { leave = impl->events->OnNavigateError(uri, status); });
    return leave ? FALSE : TRUE;
}

// Lets the view trust certificate for the host of uri and loads uri again.
void AllowCertificate(Impl* impl, GTlsCertificate* certificate, const std::string& uri) {
    GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr)
        return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    webkit_web_context_allow_tls_certificate_for_host(impl->context, certificate,
                                                      g_uri_get_host(parsed));
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_uri_unref(parsed);
    webkit_web_view_load_uri(impl->view, uri.c_str());
}

gboolean OnTlsErrors(WebKitWebView*, gchar* failingUri, GTlsCertificate* certificate,
                     GTlsCertificateFlags flags, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const unsigned problems = ProblemsOf(flags);
    if (impl->destroyed)
        return FALSE;
    const std::string uri = failingUri != nullptr ? failingUri : "";
    // The host refused it a moment ago, while busy: the engine's refusal page now.
    if (std::exchange(impl->refusedCertificate, std::string()) == uri && !uri.empty())
        return FALSE;
    if (impl->Busy()) {
        // The host is inside another call (e.g. the rules reading the page being left): it is
        // asked afterwards; the page then loads, or loads again to meet the engine's refusal.
        g_object_ref(certificate);
        impl->Deliver([impl, certificate, uri, problems] {
            if (!impl->destroyed) {
                if (impl->events->OnCertificateProblem(uri, problems)) {
                    if (!impl->destroyed)
                        AllowCertificate(impl, certificate, uri);
                } else if (!impl->destroyed) {
                    impl->refusedCertificate = uri;
                    webkit_web_view_load_uri(impl->view, uri.c_str());
                }
            }
            g_object_unref(certificate);
        });
        return TRUE;
    }
    bool proceed = false;
    impl->Deliver([&] { proceed = impl->events->OnCertificateProblem(uri, problems); });
    if (!proceed || impl->destroyed)
        return FALSE;
    AllowCertificate(impl, certificate, uri);
    return TRUE;
}

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->Deliver([impl] {
        if (!impl->destroyed)
            impl->events->OnContextMenu();
    });
    return TRUE;  // no menu
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    static_cast<Impl*>(data)->OnScriptMessage(webkit_javascript_result_get_js_value(result));
}
G_GNUC_END_IGNORE_DEPRECATIONS

gboolean OnKey(GtkWidget*, GdkEventKey* key, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const UINT vk = VirtualKeyFromKeyval(key->keyval);
    if (vk != 0 && !impl->destroyed) {
        const LPARAM lParam = 1 | (static_cast<LPARAM>(key->hardware_keycode) << 16);
        PostMessage(impl->hwnd, key->type == GDK_KEY_PRESS ? WM_KEYDOWN : WM_KEYUP, vk, lParam);
    }
    return FALSE;  // the page gets the key as well
}

}  // namespace

Browser::Browser(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Browser::~Browser() {
    impl_->Close();
}

std::unique_ptr<Browser> Browser::Create(HWND parent, const RECT& rect, BrowserEvents& events,
                                         const std::string& dataDir) {
    if (!window_internal::EnsureGtk() || !RegisterBrowserClass())
        return nullptr;
    const HWND hwnd =
        CreateWindowEx(0, kBrowserWindowClass, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, rect.left,
                       rect.top, rect.width(), rect.height(), parent, 0, nullptr);
    if (!hwnd)
        return nullptr;
    auto impl = std::make_shared<Impl>();
    impl->events = &events;
    impl->hwnd = hwnd;
    impl->context = ContextFor(dataDir);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new_for_world(
        browser_internal::kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kScriptWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_in_world(content, kMessageHandler,
                                                                         kScriptWorld);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    impl->view = WEBKIT_WEB_VIEW(g_object_ref_sink(view));
    impl->content = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_zoom_text_only(settings, TRUE);
    // A notice is a plain page that must show on every desktop: with accelerated compositing a
    // display whose GL is software only (virtual machines, Xvfb) showed an empty view.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_web_view_set_zoom_level(view, UserTextScaling());

    if (!window_internal::AttachWidget(hwnd, view)) {
        gtk_widget_destroy(GTK_WIDGET(view));
        g_object_unref(impl->content);
        g_object_unref(impl->view);
        DestroyWindow(hwnd);
        return nullptr;
    }
    const gpointer data = impl.get();
    g_signal_connect_swapped(view, "destroy",
                             G_CALLBACK(+[](Impl* self) { self->viewDisposed = true; }), data);
    g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), data);
    g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), data);
    g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), data);
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(OnTlsErrors), data);
    g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), data);
    g_signal_connect(view, "key-press-event", G_CALLBACK(OnKey), data);
    g_signal_connect(view, "key-release-event", G_CALLBACK(OnKey), data);
    g_signal_connect(impl->content, "script-message-received::orvanta", G_CALLBACK(OnScriptMessage),
                     data);
    return std::unique_ptr<Browser>(new Browser(std::move(impl)));
}

HWND Browser::Window() const {
    return impl_->hwnd;
}

void Browser::SetProxyChooser(ProxyChooser chooser) {
    impl_->proxyChooser = std::move(chooser);
    impl_->appliedProxy.reset();
}

bool Browser::Navigate(std::string_view url) {
    if (impl_->destroyed)
        return false;
    std::string uri(url);
    // A path, as the host may give one, is the file's address.
    if (!uri.empty() && uri.front() == '/') {
        gchar* fileUri = g_filename_to_uri(uri.c_str(), nullptr, nullptr);
        if (fileUri == nullptr)
            return false;
        uri = fileUri;
        g_free(fileUri);
    }
    if (IsFileUri(uri))
        impl_->hostFile = uri;
    webkit_web_view_load_uri(impl_->view, uri.c_str());
    return true;
}

bool Browser::LoadContent(std::span<const char> content, std::string_view mimeType,
                          std::string_view encoding, std::string_view url) {
    if (impl_->destroyed)
        return false;
    GBytes* bytes = g_bytes_new(content.data(), content.size());
    const std::string mime(mimeType.empty() ? "text/html" : mimeType);
    const std::string charset(encoding);
    const std::string uri(url);
    impl_->ChooseProxy(uri);
    webkit_web_view_load_bytes(impl_->view, bytes, mime.c_str(),
                               charset.empty() ? nullptr : charset.c_str(), uri.c_str());
    g_bytes_unref(bytes);
    return true;
}

std::string Browser::Location() const {
    const char* uri = impl_->destroyed ? nullptr : webkit_web_view_get_uri(impl_->view);
    return uri != nullptr ? uri : "";
}

bool Browser::Reload() {
    if (impl_->destroyed)
        return false;
    webkit_web_view_reload(impl_->view);
    return true;
}

bool Browser::Print() {
    if (impl_->destroyed)
        return false;
    WebKitPrintOperation* operation = webkit_print_operation_new(impl_->view);
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(impl_->view));
    webkit_print_operation_run_dialog(operation, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
    g_object_unref(operation);
    return true;
}

double Browser::TextZoom() const {
    return impl_->destroyed ? 1.0 : webkit_web_view_get_zoom_level(impl_->view);
}

void Browser::SetTextZoom(double zoom) {
    if (!impl_->destroyed)
        webkit_web_view_set_zoom_level(impl_->view, zoom);
}

std::optional<ScriptValue> Browser::Evaluate(std::string_view script) {
    if (impl_->destroyed)
        return std::nullopt;
    struct Answer {
        bool done = false;
        std::optional<ScriptValue> value;
    };
    auto answer = std::make_shared<Answer>();
    const auto self = impl_;
    ++self->depth;
    webkit_web_view_evaluate_javascript(
        self->view, script.data(), static_cast<gssize>(script.size()), kScriptWorld, nullptr,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* kept = static_cast<std::shared_ptr<Answer>*>(data);
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source),
                                                                         result, nullptr);
            if (value != nullptr) {
                (*kept)->value = ToScriptValue(value);
                g_object_unref(value);
            }
            (*kept)->done = true;
            delete kept;
        },
        new std::shared_ptr<Answer>(answer));
    // The page answers through the main loop; GTK and the other sources go on meanwhile, and
    // what the view reports waits in the queue.
    const auto until = std::chrono::steady_clock::now() + kScriptTimeout;
    while (!answer->done && std::chrono::steady_clock::now() < until) {
        GSource* tick = g_timeout_source_new(100);
        g_source_set_callback(
            tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(tick, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        g_source_destroy(tick);
        g_source_unref(tick);
    }
    --self->depth;
    if (self->depth == 0)
        self->DrainLater();
    if (!answer->done)
        SetLastError(ERROR_TIMEOUT);
    return answer->value;
}

bool Browser::TranslateAccelerator(UINT message, WPARAM wParam, LPARAM) {
    if (message != WM_KEYDOWN || impl_->destroyed)
        return false;
    const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    if (wParam == VK_F5 || (ctrl && wParam == 'R'))
        return Reload();
    if (ctrl && wParam == 'P')
        return Print();
    return false;
}

}  // namespace platform
