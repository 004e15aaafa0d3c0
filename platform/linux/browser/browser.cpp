// The embedded browser on WebKitGTK: one WebKitWebView per Browser, placed as the child window
// "Internet Explorer_Server". Its signals become BrowserEvents calls answered at once; what the
// page reports by message reaches the host from the main loop. Nothing here waits for the page:
// snapshots and changes are scripts whose answers come back through the main loop, and a
// navigation decision that needs the host's answer or the page's state is held and answered then.
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/browser.h"
#include "platform/last_error.h"
#include "platform/linux/browser/page_script.h"
#include "platform/linux/browser/webkit_browser.h"
#include "platform/linux/gobject_ptr.h"
#include "platform/linux/window/gtk_display.h"
#include "platform/linux/window/widget_host.h"

namespace platform {
namespace {
using browser_internal::kMessageHandler;
using detail::GObjectPtr;

// A string the engine hands over, freed with g_free.
struct GFree {
    void operator()(gpointer text) const { g_free(text); }
};
std::string Take(char* text) {
    const std::unique_ptr<char, GFree> owned(text);
    return owned ? owned.get() : "";
}
using browser_internal::kScriptWorld;

// How long the page may take to give its snapshot once it has loaded, and before it is left.
constexpr auto kLoadedPatience = std::chrono::milliseconds(5000);
constexpr auto kLeavingPatience = std::chrono::milliseconds(2000);
// A message larger than any snapshot the page script makes is not the page script's.
constexpr std::size_t kMaxMessageBytes = 16u << 20;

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

// A profile's part in the engine: the web context over its data folder, where the page's content,
// cookies and cache live.
class WebKitProfile final : public BrowserProfile::Engine {
  public:
    explicit WebKitProfile(const std::string& dataDir) {
        const std::string data = dataDir + "/data";
        const std::string cache = dataDir + "/cache";
        const GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
        context_.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
        const std::string cookies = data + "/cookies.sqlite";
        webkit_cookie_manager_set_persistent_storage(
            webkit_web_context_get_cookie_manager(context_.get()), cookies.c_str(),
            WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    WebKitWebContext* Context() const { return context_.get(); }

  private:
    GObjectPtr<WebKitWebContext> context_;
};

// The profile's web context, made with its first browser. A browser holds a reference of its own:
// the context goes when the profile and its browsers have.
GObjectPtr<WebKitWebContext> ContextOf(BrowserProfile& profile) {
    auto& engine = browser_internal::ProfileAccess::EngineOf(profile);
    if (!engine)
        engine = std::make_unique<WebKitProfile>(profile.DataDir());
    // Only this engine puts a part into a profile.
    WebKitWebContext* context = static_cast<const WebKitProfile&>(*engine).Context();
    return GObjectPtr<WebKitWebContext>(WEBKIT_WEB_CONTEXT(g_object_ref(context)));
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
        const GObjectPtr<GSettings> settings(g_settings_new("org.gnome.desktop.interface"));
        factor = g_settings_get_double(settings.get(), "text-scaling-factor");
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
        out.text = Take(jsc_value_is_string(value) ? jsc_value_to_string(value)
                                                   : jsc_value_to_json(value, 0));
    }
    return out;
}

GObjectPtr<JSCValue> Property(JSCValue* object, const char* name) {
    return GObjectPtr<JSCValue>(jsc_value_object_get_property(object, name));
}

std::string StringProperty(JSCValue* object, const char* name) {
    const auto value = Property(object, name);
    return value && jsc_value_is_string(value.get()) ? Take(jsc_value_to_string(value.get())) : "";
}

double NumberProperty(JSCValue* object, const char* name) {
    const auto value = Property(object, name);
    return value && jsc_value_is_number(value.get()) ? jsc_value_to_double(value.get()) : 0;
}

// A property as JSON text ("" when it is missing).
std::string JsonProperty(JSCValue* object, const char* name) {
    const auto value = Property(object, name);
    return value && jsc_value_is_object(value.get()) ? Take(jsc_value_to_json(value.get(), 0)) : "";
}

bool BoolProperty(JSCValue* object, const char* name) {
    const auto value = Property(object, name);
    return value && jsc_value_to_boolean(value.get());
}

struct BrowserImpl : std::enable_shared_from_this<BrowserImpl> {
    BrowserEvents* events = nullptr;
    HWND hwnd;
    // Held by a reference of ours: closing the window that holds the view destroys the widget,
    // possibly before the browser itself is closed.
    GObjectPtr<WebKitWebView> view;
    GObjectPtr<WebKitUserContentManager> content;
    bool viewDisposed = false;
    GObjectPtr<WebKitWebContext> context;
    bool destroyed = false;
    // Clicks and key presses on links the host has not answered yet, the answer for the last
    // one (the link and whether it may be followed), and the navigations that wait for it.
    int linksPending = 0;
    std::optional<std::pair<std::string, bool>> linkVerdict;
    std::vector<std::pair<GObjectPtr<WebKitPolicyDecision>, WebKitPolicyDecisionType>> heldLinks;
    // Top-level loads begun so far: a snapshot taken for an earlier one is not reported.
    unsigned loads = 0;
    // A top-level load the host cancelled, whose end is not reported.
    bool cancelledLoad = false;
    // The address whose load failed while the engine puts its error page in its place, and
    // whether that page's own load has begun: the loads that end meanwhile are that page's.
    std::optional<std::string> failedUri;
    bool errorPageLoading = false;
    Browser::ProxyChooser proxyChooser;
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
        WebKitWebsiteDataManager* manager =
            webkit_web_context_get_website_data_manager(context.get());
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

    // Runs call from the main loop, unless the browser has ended by then: the host's code does
    // not run inside the engine's delivery of a message (it may end the view, or show a modal
    // box), and calls made this way keep the order of what the engine reported.
    void Later(std::function<void(BrowserImpl&)> call) {
        struct Call {
            std::weak_ptr<BrowserImpl> impl;
            std::function<void(BrowserImpl&)> run;
        };
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* later = static_cast<Call*>(data);
                if (auto self = later->impl.lock(); self && !self->destroyed)
                    later->run(*self);
                return G_SOURCE_REMOVE;
            },
            new Call{weak_from_this(), std::move(call)},
            [](gpointer data) { delete static_cast<Call*>(data); });
    }

    // Asks the page for its snapshot; done gets it, or an empty one when the page has not
    // answered within the time given or the browser has ended. done runs once, from the main
    // loop.
    void TakeSnapshot(std::chrono::milliseconds patience, std::function<void(PageSnapshot)> done) {
        struct Wait {
            std::function<void(PageSnapshot)> done;
            guint timer = 0;
            void Finish(PageSnapshot page) {
                if (!done)
                    return;
                if (timer != 0)
                    g_source_remove(std::exchange(timer, 0));
                std::exchange(done, nullptr)(std::move(page));
            }
        };
        auto wait = std::make_shared<Wait>(Wait{std::move(done)});
        wait->timer = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(patience.count()),
            [](gpointer data) -> gboolean {
                const auto& kept = *static_cast<std::shared_ptr<Wait>*>(data);
                kept->timer = 0;
                kept->Finish({});
                return G_SOURCE_REMOVE;
            },
            new std::shared_ptr<Wait>(wait),
            [](gpointer data) { delete static_cast<std::shared_ptr<Wait>*>(data); });
        EvaluateScript(browser_internal::kSnapshotCall, [wait](std::optional<ScriptValue> value) {
            wait->Finish(value && value->kind == ScriptValue::Kind::String ? value->text : "");
        });
    }

    void EvaluateScript(std::string_view script, Browser::ScriptAnswer answer) {
        webkit_web_view_evaluate_javascript(
            view.get(), script.data(), static_cast<gssize>(script.size()), kScriptWorld, nullptr,
            nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Browser::ScriptAnswer> kept(
                    static_cast<Browser::ScriptAnswer*>(data));
                const GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(
                    WEBKIT_WEB_VIEW(source), result, nullptr));
                std::optional<ScriptValue> out;
                if (value)
                    out = ToScriptValue(value.get());
                if (*kept)
                    (*kept)(std::move(out));
            },
            new Browser::ScriptAnswer(std::move(answer)));
    }

    // A navigation of the whole page that may go on: before the page shown is left, the host
    // gets its state as it is now (a script of the page may have changed it without an event).
    void Proceed(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                 const std::string& uri) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // The notice has one view: a link for a new window opens in it.
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            webkit_policy_decision_ignore(decision);
            webkit_web_view_load_request(view.get(), webkit_navigation_action_get_request(action));
            return;
        }
        ChooseProxy(uri);
        if (shownUri.empty() || IsJumpWithinPage(uri)) {
            webkit_policy_decision_use(decision);
            return;
        }
        const std::shared_ptr<WebKitPolicyDecision> held(
            WEBKIT_POLICY_DECISION(g_object_ref(decision)), detail::GObjectUnref{});
        TakeSnapshot(kLeavingPatience, [self = shared_from_this(), held](PageSnapshot page) {
            if (!page.empty() && !self->destroyed)
                self->events->OnPageState(page);
            if (self->destroyed)
                webkit_policy_decision_ignore(held.get());
            else
                webkit_policy_decision_use(held.get());
        });
    }

    // Whether a navigation only moves to a fragment of the document that is shown.
    bool IsJumpWithinPage(const std::string& target) const {
        const auto hash = target.find('#');
        if (shownUri.empty() || hash == std::string::npos)
            return false;
        const std::string_view current(shownUri);
        return current.substr(0, current.find('#')) == std::string_view(target).substr(0, hash);
    }

    void DecideNavigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::string uri =
            webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (webkit_navigation_action_get_navigation_type(action) ==
            WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
            const auto verdict = std::exchange(linkVerdict, std::nullopt);
            if (verdict && verdict->first == uri && !verdict->second) {
                webkit_policy_decision_ignore(decision);
                return;
            }
        }
        Proceed(decision, type, uri);
    }

    void OnPolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::string uri =
            webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (IsFileUri(uri) && !IsFileUri(shownUri) && uri != hostFile) {
            webkit_policy_decision_ignore(decision);
            return;
        }
        if (linksPending > 0 && webkit_navigation_action_get_navigation_type(action) ==
                                    WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
            // The click that started it is still with the host: decided once it has answered.
            heldLinks.emplace_back(WEBKIT_POLICY_DECISION(g_object_ref(decision)), type);
            return;
        }
        DecideNavigation(decision, type);
    }

    void OnLinkAnswered(std::string link, bool go) {
        --linksPending;
        linkVerdict = std::make_pair(std::move(link), go);
        if (linksPending > 0)
            return;
        for (auto& [decision, type] : std::exchange(heldLinks, {})) {
            if (destroyed)
                webkit_policy_decision_ignore(decision.get());
            else
                DecideNavigation(decision.get(), type);
        }
    }

    void OnScriptMessage(JSCValue* message) {
        if (message == nullptr || !jsc_value_is_string(message))
            return;
        const std::string text = Take(jsc_value_to_string(message));
        if (text.size() > kMaxMessageBytes)
            return;
        const GObjectPtr<JSCValue> parsed(
            jsc_value_new_from_json(jsc_value_get_context(message), text.c_str()));
        JSCValue* object = parsed.get();
        if (object == nullptr)
            return;
        const std::string kind = StringProperty(object, "kind");
        if (kind == "event") {
            PageEvent event;
            event.type = StringProperty(object, "type");
            event.keyCode = static_cast<int>(NumberProperty(object, "keyCode"));
            event.ctrlKey = BoolProperty(object, "ctrlKey");
            event.element = static_cast<std::uint32_t>(NumberProperty(object, "element"));
            event.page = JsonProperty(object, "page");
            std::string link = StringProperty(object, "link");
            if (!link.empty())
                ++linksPending;
            Later([event = std::move(event), link = std::move(link)](BrowserImpl& self) {
                const bool go = self.events->OnPageEvent(event);
                if (!link.empty())
                    self.OnLinkAnswered(link, go);
            });
        } else if (kind == "state") {
            Later([page = JsonProperty(object, "page")](BrowserImpl& self) {
                self.events->OnPageState(page);
            });
        } else if (kind == "activate") {
            Later([name = StringProperty(object, "name")](BrowserImpl& self) {
                self.events->OnActivate(name);
            });
        }
    }

    void Close() {
        if (destroyed)
            return;
        destroyed = true;
        const auto self = shared_from_this();
        if (view) {
            g_signal_handlers_disconnect_by_data(view.get(), this);
            g_signal_handlers_disconnect_by_data(content.get(), this);
            if (!viewDisposed)
                webkit_web_view_stop_loading(view.get());
        }
        events->OnQuit();
        // Links still waiting for the host are not followed; nothing more reaches the host.
        for (auto& [decision, type] : std::exchange(heldLinks, {}))
            webkit_policy_decision_ignore(decision.get());
        DestroyWindow(hwnd);
        content.reset();
        view.reset();
        context.reset();
    }
};

using Impl = BrowserImpl;

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
            // A frame inside the page is loading a document of its own.
            const std::string uri =
                webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            impl->events->OnBeforeNavigate(uri, false);
        }
        return FALSE;
    }
    if (impl->destroyed) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    const auto self = impl->shared_from_this();
    impl->OnPolicy(decision, type);
    return TRUE;
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* current = webkit_web_view_get_uri(view);
    const std::string uri = current != nullptr ? current : "";
    const auto self = impl->shared_from_this();
    if (event == WEBKIT_LOAD_COMMITTED) {
        impl->shownUri = uri;
        impl->hostFile.clear();
    } else if (event == WEBKIT_LOAD_STARTED) {
        if (impl->failedUri == uri && !impl->errorPageLoading)
            impl->errorPageLoading = true;
        else
            impl->failedUri.reset();
        ++impl->loads;
        impl->cancelledLoad = false;
        if (!impl->events->OnBeforeNavigate(uri, true) && !impl->destroyed) {
            impl->cancelledLoad = true;
            webkit_web_view_stop_loading(impl->view.get());
        }
    } else if (event == WEBKIT_LOAD_FINISHED) {
        const bool errorPage = impl->failedUri == uri;
        if (impl->errorPageLoading)
            impl->failedUri.reset();
        impl->errorPageLoading = false;
        if (std::exchange(impl->cancelledLoad, false))
            return;
        // The rules read the page from its snapshot; a page left before it answered is not
        // reported, as its successor's load has already begun.
        const unsigned load = impl->loads;
        impl->TakeSnapshot(kLoadedPatience, [self, load, uri, errorPage](PageSnapshot page) {
            if (!self->destroyed && self->loads == load)
                self->events->OnDocumentComplete(uri, errorPage, page);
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
    const auto self = impl->shared_from_this();
    const bool leave = impl->events->OnNavigateError(uri, status);
    if (leave) {
        impl->failedUri = uri;
        impl->errorPageLoading = false;
    }
    return leave ? FALSE : TRUE;
}

// Lets the view trust certificate for the host of uri and loads uri again.
void AllowCertificate(Impl* impl, GTlsCertificate* certificate, const std::string& uri) {
    GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr)
        return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    webkit_web_context_allow_tls_certificate_for_host(impl->context.get(), certificate,
                                                      g_uri_get_host(parsed));
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_uri_unref(parsed);
    webkit_web_view_load_uri(impl->view.get(), uri.c_str());
}

gboolean OnTlsErrors(WebKitWebView*, gchar* failingUri, GTlsCertificate* certificate,
                     GTlsCertificateFlags flags, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->destroyed)
        return FALSE;
    const std::string uri = failingUri != nullptr ? failingUri : "";
    const auto self = impl->shared_from_this();
    if (!impl->events->OnCertificateProblem(uri, ProblemsOf(flags)) || impl->destroyed)
        return FALSE;
    AllowCertificate(impl, certificate, uri);
    return TRUE;
}

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (!impl->destroyed)
        impl->events->OnContextMenu();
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

// The view behind the platform's browser interface.
class WebKitBrowser final : public Browser {
  public:
    explicit WebKitBrowser(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    ~WebKitBrowser() override { impl_->Close(); }

    HWND Window() const override { return impl_->hwnd; }

    void SetProxyChooser(ProxyChooser chooser) override {
        impl_->proxyChooser = std::move(chooser);
        impl_->appliedProxy.reset();
    }

    bool StartNavigation(std::string_view url) override {
        if (impl_->destroyed)
            return false;
        std::string uri(url);
        // A path, as the host may give one, is the file's address.
        if (!uri.empty() && uri.front() == '/') {
            const std::unique_ptr<gchar, GFree> fileUri(
                g_filename_to_uri(uri.c_str(), nullptr, nullptr));
            if (!fileUri)
                return false;
            uri = fileUri.get();
        }
        if (IsFileUri(uri))
            impl_->hostFile = uri;
        webkit_web_view_load_uri(impl_->view.get(), uri.c_str());
        return true;
    }

    bool ShowContent(std::span<const char> content, std::string_view mimeType,
                     std::string_view encoding, std::string_view url) override {
        if (impl_->destroyed)
            return false;
        const std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(
            g_bytes_new(content.data(), content.size()), g_bytes_unref);
        const std::string mime(mimeType.empty() ? "text/html" : mimeType);
        const std::string charset(encoding);
        const std::string uri(url);
        impl_->ChooseProxy(uri);
        if (IsFileUri(uri))
            impl_->hostFile = uri;
        webkit_web_view_load_bytes(impl_->view.get(), bytes.get(), mime.c_str(),
                                   charset.empty() ? nullptr : charset.c_str(), uri.c_str());
        return true;
    }

    std::string Location() const override {
        const char* uri = impl_->destroyed ? nullptr : webkit_web_view_get_uri(impl_->view.get());
        return uri != nullptr ? uri : "";
    }

    bool StartReload() override {
        if (impl_->destroyed)
            return false;
        webkit_web_view_reload(impl_->view.get());
        return true;
    }

    bool Print() override {
        if (impl_->destroyed)
            return false;
        const GObjectPtr<WebKitPrintOperation> operation(
            webkit_print_operation_new(impl_->view.get()));
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(impl_->view.get()));
        webkit_print_operation_run_dialog(operation.get(),
                                          GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr);
        return true;
    }

    double TextZoom() const override {
        return impl_->destroyed ? 1.0 : webkit_web_view_get_zoom_level(impl_->view.get());
    }

    void SetTextZoom(double zoom) override {
        if (!impl_->destroyed)
            webkit_web_view_set_zoom_level(impl_->view.get(), zoom);
    }

    void ApplyChanges(std::string_view changes) override {
        if (impl_->destroyed || changes.empty())
            return;
        std::string script = browser_internal::kApplyCall;
        script += '(';
        script += changes;
        script += ')';
        impl_->EvaluateScript(script, nullptr);
    }

    void TakeSnapshot(std::function<void(PageSnapshot)> done) override {
        if (impl_->destroyed) {
            done({});
            return;
        }
        impl_->TakeSnapshot(kLoadedPatience, std::move(done));
    }

    void Evaluate(std::string_view script, ScriptAnswer answer) override {
        if (impl_->destroyed) {
            if (answer)
                answer(std::nullopt);
            return;
        }
        impl_->EvaluateScript(script, std::move(answer));
    }

    bool TranslateAccelerator(UINT message, WPARAM wParam, LPARAM) override {
        if (message != WM_KEYDOWN || impl_->destroyed)
            return false;
        const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
        if (wParam == VK_F5 || (ctrl && wParam == 'R'))
            return Reload();
        if (ctrl && wParam == 'P')
            return Print();
        return false;
    }

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace

std::unique_ptr<Browser> browser_internal::CreateWebKitBrowser(HWND parent, const RECT& rect,
                                                               BrowserEvents& events,
                                                               BrowserProfile& profile) {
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
    impl->context = ContextOf(profile);

    impl->content.reset(webkit_user_content_manager_new());
    WebKitUserContentManager* content = impl->content.get();
    WebKitUserScript* script = webkit_user_script_new_for_world(
        browser_internal::kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kScriptWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_in_world(content, kMessageHandler,
                                                                         kScriptWorld);
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context.get(),
                                     "user-content-manager", content, nullptr));
    impl->view.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // A notice is a plain page that must show on every desktop: with accelerated compositing a
    // display whose GL is software only (virtual machines, Xvfb) showed an empty view.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The whole page is zoomed, not its text alone: the engine then scales it by the screen's
    // logical resolution / 96 (Xft.dpi) as the band is scaled, and the text size comes on top.
    webkit_settings_set_zoom_text_only(settings, FALSE);
    webkit_web_view_set_zoom_level(view, UserTextScaling());

    if (!window_internal::AttachWidget(hwnd, view)) {
        gtk_widget_destroy(GTK_WIDGET(view));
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
    g_signal_connect(content, "script-message-received::orvanta", G_CALLBACK(OnScriptMessage),
                     data);

    return std::make_unique<WebKitBrowser>(std::move(impl));
}

}  // namespace platform
