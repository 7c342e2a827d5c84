// The GTK 3 + WebKitGTK 4.1 backend of the window host.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>

#include "native/shell/gtk_icon_image.h"
#include "native/shell/window_host.h"

namespace vediz::shell {

namespace {

// The script message channel the page posts to: window.webkit.messageHandlers.<name>.
constexpr const char* message_handler = "vedizHost";

template <typename T>
struct GObjectUnref {
  // unique_ptr calls this for non-null pointers only, which matters because g_object_unref does
  // not accept null.
  void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

class GtkWindowHost final : public WindowHost {
 public:
  explicit GtkWindowHost(HostSettings settings) : settings_(std::move(settings)) {}

  // GTK itself holds a toplevel window, so it is destroyed rather than unreferenced, and the view
  // inside goes with it. This body runs before the members are released, so the context outlives
  // the view. window_ is null when build never ran.
  ~GtkWindowHost() override {
    if (window_ != nullptr) {
      gtk_widget_destroy(window_);
    }
  }

  // Sets up the context, then the content manager, then the view, then the window, because each is
  // handed to the next. The page is loaded last, when the scheme, the script and the message
  // channel it depends on are in place.
  void build() {
    auto* data_manager = webkit_website_data_manager_new(
        "base-data-directory", settings_.data_folder.c_str(), "base-cache-directory",
        settings_.cache_folder.c_str(), nullptr);
    // The context keeps its own reference to the data manager, so the one from its creation is
    // dropped just below.
    context_.reset(webkit_web_context_new_with_website_data_manager(data_manager));
    g_object_unref(data_manager);

    if (!settings_.page.assets.empty()) {
      // The embedded page has an origin of its own scheme; that scheme serves the table only.
      const auto& origin = settings_.page.origin;
      const std::string scheme = origin.substr(0, origin.find(':'));
      webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), &serve_asset, this,
                                             nullptr);
      auto* security = webkit_web_context_get_security_manager(context_.get());
      // Registered as secure, the scheme is treated like https, without mixed content warnings;
      // the CORS registration below lets requests to it take part in cross-origin checks.
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
    // Automation has to be allowed on the context here and also set on the view when it is created
    // below.
    if (settings_.automation) {
      webkit_web_context_set_automation_allowed(context_.get(), TRUE);
      g_signal_connect(context_.get(), "automation-started", G_CALLBACK(&on_automation_started),
                       this);
    }

    auto* content = webkit_user_content_manager_new();
    // The pattern limits the injected script to addresses under the page's origin, and the list
    // ends with a null as WebKit expects. Top-frame injection keeps the script out of embedded
    // frames.
    const std::string allowed_pattern = settings_.page.origin + "/*";
    const char* allow_list[] = {allowed_pattern.c_str(), nullptr};
    auto* script = webkit_user_script_new(
        settings_.script_at_document_start.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const std::string handler_signal = std::string("script-message-received::") + message_handler;
    // The part after the double colon narrows the signal to this one channel. It is connected
    // before the channel is registered, so no message can arrive without a listener.
    g_signal_connect(content, handler_signal.c_str(), G_CALLBACK(&on_script_message), this);
    webkit_user_content_manager_register_script_message_handler(content, message_handler);

    // These three properties can be set only at construction, hence g_object_new with all of them
    // at once.
    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager", content,
        "is-controlled-by-automation", settings_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    // One document of forms and a log view gains nothing from GPU compositing, and where there is
    // no GPU (virtual machines, Xvfb) compositing runs on Mesa's software GL, which roughly doubles
    // the web process's memory at idle.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), settings_.window.title.c_str());
    // The window takes its own reference to the icon. With no image the pointer is null and the
    // desktop's default icon stays.
    if (GdkPixbuf* icon = pixbuf_from_icon(settings_.window.icon)) {
      gtk_window_set_icon(GTK_WINDOW(window_), icon);
      g_object_unref(icon);
    }
    gtk_window_set_default_size(GTK_WINDOW(window_), settings_.window.width,
                                settings_.window.height);
    GdkGeometry minimum{};
    minimum.min_width = settings_.window.min_width;
    minimum.min_height = settings_.window.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &minimum, GDK_HINT_MIN_SIZE);
    // The window takes over the view's floating reference, so view_ is a plain pointer that must
    // not be unreferenced.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(&on_delete), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(&on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(&on_focus_out), this);

    // Loading starts even when the window stays hidden, so the page can already be running when
    // show() is called.
    webkit_web_view_load_uri(view_, settings_.page.start_url.c_str());
    if (settings_.start_hidden) {
      gtk_widget_show(GTK_WIDGET(view_));  // shown with the window once show() maps it
    } else {
      gtk_widget_show_all(window_);
    }
  }

 protected:
  std::string_view label_impl() const override { return settings_.window.label; }
  void show_impl() override { gtk_widget_show(window_); }
  void unminimize_impl() override { gtk_window_deiconify(GTK_WINDOW(window_)); }
  void focus_impl() override { gtk_window_present(GTK_WINDOW(window_)); }
  void hide_impl() override { gtk_widget_hide(window_); }

  // The script's length is passed explicitly. No callback is given, so its result or any error it
  // throws is not reported back here.
  void evaluate_page_script_impl(const std::string& script) override {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // The task moves to the heap because it outlives this call. The last function deletes it once
  // the source is removed, whether or not it ran.
  void post_to_ui_thread_impl(std::function<void()> task) override {
    // Idle sources of one priority run in the order they were added, from whatever thread.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          // Returning this value runs the task once; otherwise the idle source would call it again
          // and again.
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  // Blocks in the main loop until quit_impl ends it, then returns the code stored there.
  int run_impl() override {
    gtk_main();
    return exit_code_;
  }

  void quit_impl(int exit_code) override {
    // The code is stored before the loop is told to stop, since run_impl reads it as soon as
    // gtk_main returns.
    exit_code_ = exit_code;
    gtk_main_quit();
  }

  // The window goes at once. WebKit's own processes end when their connection to this one
  // closes, so there is nothing of theirs to wait for here.
  void shut_down_impl() override { gtk_widget_hide(window_); }

 private:
  // Answers one request for the page's own scheme: finds the asset by path, unpacks it and hands
  // WebKit a stream over the bytes.
  static void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkWindowHost*>(data);
    const auto* asset =
        page::find_asset(self->settings_.page.assets, webkit_uri_scheme_request_get_path(request));
    auto plain = asset != nullptr ? page::decompress_asset(*asset) : std::string{};
    // An unknown path and an unpacked text whose size differs from the table's plain_size end
    // alike, as a not-found error, so a truncated file is not served.
    if (asset == nullptr || plain.size() != asset->plain_size) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The media type and the size are taken before the text is moved away below.
    const std::string media_type(page::media_type_for(asset->path, plain));
    const auto size = static_cast<gint64>(plain.size());
    // WebKit may read the stream after this function returns, so the text lives on the heap and is
    // deleted with the last reference to the bytes. This avoids a second copy of the file.
    auto* owned = new std::string(std::move(plain));
    auto* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
        owned);
    auto* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream holds its own reference to the bytes, as the response does to the stream, so the
    // local ones are released.
    g_bytes_unref(bytes);
    auto* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer data) {
    auto* self = static_cast<GtkWindowHost*>(data);
    // Only our own page may command the native side.
    const char* uri = webkit_web_view_get_uri(self->view_);
    const std::string expected_prefix = self->settings_.page.origin + "/";
    if (uri == nullptr ||
        std::string_view(uri).substr(0, expected_prefix.size()) != expected_prefix) {
      return;
    }
    // The value belongs to the result and is not released here; the text made from it below is a
    // new allocation, freed once raise_page_message has returned.
    auto* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) {
      return;
    }
    gchar* text = jsc_value_to_string(value);
    self->raise_page_message(text);
    g_free(text);
  }

  // GTK destroys the window when this returns FALSE, and TRUE keeps it. The answer is read right
  // after raise_window_event returns, so a later cancellation has no effect.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWindowHost*>(data);
    WindowEvent event{WindowEvent::Kind::close_requested};
    self->raise_window_event(event);
    return event.close_cancelled ? TRUE : FALSE;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    return static_cast<GtkWindowHost*>(data)->focus_changed(true);
  }
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    return static_cast<GtkWindowHost*>(data)->focus_changed(false);
  }
  gboolean focus_changed(bool focused) {
    WindowEvent event{WindowEvent::Kind::focus_changed, focused};
    raise_window_event(event);
    // FALSE lets GTK go on with its own focus handling.
    return FALSE;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    // Passes the host on as data, so the session's request for a view can reach it.
    g_signal_connect(session, "create-web-view", G_CALLBACK(&hand_view_to_automation), data);
  }
  // Gives the session the view that already exists instead of a new one, so automation drives the
  // real window.
  static WebKitWebView* hand_view_to_automation(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkWindowHost*>(data)->view_;
  }

  HostSettings settings_;
  GObjectPtr<WebKitWebContext> context_;
  WebKitWebView* view_ = nullptr;  // owned by the window
  GtkWidget* window_ = nullptr;
  int exit_code_ = 0;
};

}  // namespace

// The text is built once and kept in a static, so the returned view stays valid after the call.
std::string_view page_post_function() {
  static const std::string post = std::string("(text) => window.webkit.messageHandlers.") +
                                  message_handler + ".postMessage(text)";
  return post;
}

// The check reports a missing display as a failure instead of ending the process, and it must pass
// before build creates any widget.
Result<std::unique_ptr<WindowHost>> create_window_host(HostSettings settings) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return Failure{"failed to initialise GTK: cannot open the display"};
  }
  auto host = std::make_unique<GtkWindowHost>(std::move(settings));
  host->build();
  return std::unique_ptr<WindowHost>(std::move(host));
}

}  // namespace vediz::shell
