// The web content of the release program: Microsoft WebView2, reached through the loader DLL that
// ships beside the program, so a missing loader or runtime is a readable start failure rather
// than a process the system refuses to start.

#include <windows.h>
// windows.h first: the SDK's header relies on its types.
#include <objbase.h>
#include <shlwapi.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "WebView2.h"
#include "native/platform/error.h"
#include "native/platform/utf16_text.h"
#include "native/provider_process/link_opener.h"
#include "native/shell/start_failure.h"
#include "native/shell/webview2_com.h"
#include "native/shell/webview2_page_origin.h"
#include "native/shell/webview2_recovery.h"
#include "native/shell/win32_web_content.h"

namespace vediz::shell {

namespace {

using platform::narrow;
using platform::os_error_text;
using platform::widen;

using CreateEnvironmentFunction =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using BrowserVersionFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

using EnvironmentCompleted =
    ComHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
               IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
               ICoreWebView2Environment*>;
using ControllerCompleted =
    ComHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
               IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
               ICoreWebView2Controller*>;
using MessageReceived = ComHandler<ICoreWebView2WebMessageReceivedEventHandler,
                                   IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                   ICoreWebView2WebMessageReceivedEventArgs*>;
using ResourceRequested = ComHandler<ICoreWebView2WebResourceRequestedEventHandler,
                                     IID_ICoreWebView2WebResourceRequestedEventHandler,
                                     ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using NavigationStarting = ComHandler<ICoreWebView2NavigationStartingEventHandler,
                                      IID_ICoreWebView2NavigationStartingEventHandler,
                                      ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested = ComHandler<ICoreWebView2NewWindowRequestedEventHandler,
                                      IID_ICoreWebView2NewWindowRequestedEventHandler,
                                      ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>;
using ProcessFailed =
    ComHandler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
               ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using BrowserProcessExited =
    ComHandler<ICoreWebView2BrowserProcessExitedEventHandler,
               IID_ICoreWebView2BrowserProcessExitedEventHandler, ICoreWebView2Environment*,
               ICoreWebView2BrowserProcessExitedEventArgs*>;

// Long enough for the browser process to write the page's storage and end, short enough that
// quitting still feels immediate when it hangs.
constexpr std::chrono::seconds browser_exit_wait{3};

// Texts the SDK hands out are the caller's to free.
std::string take_co_text(LPWSTR text) {
  std::string narrowed = text != nullptr ? narrow(text) : std::string();
  CoTaskMemFree(text);
  return narrowed;
}

std::string failed_step(std::string_view step, HRESULT code) {
  return std::string(step) + ": " + os_error_text(static_cast<int>(code));
}

WebViewFailure failure_of(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      return WebViewFailure::browser_exited;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      return WebViewFailure::page_renderer_exited;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      return WebViewFailure::page_renderer_hung;
    default:
      return WebViewFailure::other_process_exited;
  }
}

// Runs the UI thread's messages, which carry WebView2's events, until `done` holds or `bound` has
// passed. A quit message met here is dropped: the caller is already on its way out.
template <typename Done>
void run_messages_until(Done done, std::chrono::steady_clock::duration bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return;
    }
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left.count()), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    MSG message{};
    while (!done() && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message != WM_QUIT) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
  }
}

// The two entry points of WebView2Loader.dll, taken from the program's own folder (or System32)
// only, never from the current folder or PATH.
struct Loader {
  CreateEnvironmentFunction create_environment = nullptr;
};

Result<Loader> load_loader() {
  HMODULE module =
      LoadLibraryExW(L"WebView2Loader.dll", nullptr,
                     LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    return Failure{"cannot load WebView2Loader.dll from the program's folder: " +
                   platform::last_os_error_text()};
  }
  // GetProcAddress hands out every export as one generic function type.
  auto version = reinterpret_cast<BrowserVersionFunction>(reinterpret_cast<void*>(
      GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  auto create = reinterpret_cast<CreateEnvironmentFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  if (version == nullptr || create == nullptr) {
    return Failure{"WebView2Loader.dll lacks the functions this program needs"};
  }
  LPWSTR found = nullptr;
  const HRESULT looked_up = version(nullptr, &found);
  if (FAILED(looked_up) || found == nullptr) {
    CoTaskMemFree(found);
    return Failure{std::string(missing_web_view_runtime_text)};
  }
  CoTaskMemFree(found);
  return Loader{create};
}

class WebView2Content final : public WebContent {
 public:
  WebView2Content(HWND parent, const HostSettings& settings, WebContentEvents events)
      : parent_(parent),
        assets_(settings.page.assets),
        origin_(settings.page.origin),
        start_url_(settings.page.start_url),
        script_at_document_start_(settings.script_at_document_start),
        events_(std::move(events)) {}

  ~WebView2Content() override { forget_browser_exit(); }

  Result<void> start(const Loader& loader, const std::filesystem::path& data_folder) {
    loader_ = loader;
    data_folder_ = data_folder;
    const HRESULT started = create_environment();
    if (FAILED(started)) {
      return Failure{failed_step("cannot create the WebView2 environment", started)};
    }
    return {};
  }

  void resize(const RECT& client_area) override {
    client_area_ = client_area;
    if (controller_) {
      controller_->put_Bounds(client_area);
    }
  }

  void set_visible(bool visible) override {
    visible_ = visible;
    if (controller_) {
      controller_->put_IsVisible(visible ? TRUE : FALSE);
    }
  }

  void focus() override {
    if (controller_) {
      controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
  }

  void evaluate_script(const std::string& script) override {
    // Before the view exists there is no page to hear the script; the page's first calls come
    // only after it has loaded.
    if (!view_) {
      return;
    }
    // The replies and the agent's events are for the app's page alone; should another document
    // ever be loaded, it is told nothing.
    LPWSTR source = nullptr;
    view_->get_Source(&source);
    if (!is_app_page(take_co_text(source), origin_)) {
      return;
    }
    view_->ExecuteScript(widen(script).c_str(), nullptr);
  }

  // Pop-ups, the IME's candidate window and tooltips are placed from the parent's position,
  // which the view learns only from here.
  void parent_moved() override {
    if (controller_) {
      controller_->NotifyParentWindowPositionChanged();
    }
  }

  // Closing the view lets the browser process write the page's storage and release the data
  // folder; the process is given a bounded time to end before this returns.
  void close() override {
    if (controller_) {
      controller_->Close();
    }
    view_ = ComRef<ICoreWebView2>();
    controller_ = ComRef<ICoreWebView2Controller>();
    recreate_when_browser_exits_ = false;
    if (watching_browser_exit_) {
      run_messages_until([this] { return browser_exited_; }, browser_exit_wait);
    }
    forget_browser_exit();
    environment_ = ComRef<ICoreWebView2Environment>();
  }

 private:
  HRESULT create_environment() {
    // The handler lives until the SDK releases it; it reaches this object, which lives as long as
    // the window, through a plain pointer.
    auto on_environment =
        EnvironmentCompleted::make([this](HRESULT code, ICoreWebView2Environment* environment) {
          if (FAILED(code) || environment == nullptr) {
            events_.failed(failed_step("cannot create the WebView2 environment", code));
            return S_OK;
          }
          environment_ = ComRef<ICoreWebView2Environment>::share(environment);
          watch_browser_exit();
          create_controller();
          return S_OK;
        });
    return loader_.create_environment(nullptr, data_folder_.wstring().c_str(), nullptr,
                                      on_environment.get());
  }

  // Older runtimes lack the event; they then get no wait on quit, and a new browser process is
  // asked for at once after a failure.
  void watch_browser_exit() {
    browser_exited_ = false;
    environment_with_exit_ =
        query_interface<ICoreWebView2Environment5>(environment_, IID_ICoreWebView2Environment5);
    if (!environment_with_exit_) {
      return;
    }
    watching_browser_exit_ = SUCCEEDED(environment_with_exit_->add_BrowserProcessExited(
        BrowserProcessExited::make([this](ICoreWebView2Environment*,
                                          ICoreWebView2BrowserProcessExitedEventArgs*) {
          on_browser_exited();
          return S_OK;
        }).get(),
        &browser_exit_token_));
  }

  void forget_browser_exit() {
    if (watching_browser_exit_) {
      environment_with_exit_->remove_BrowserProcessExited(browser_exit_token_);
    }
    watching_browser_exit_ = false;
    environment_with_exit_ = ComRef<ICoreWebView2Environment5>();
  }

  void on_browser_exited() {
    browser_exited_ = true;
    if (recreate_when_browser_exits_) {
      recreate_when_browser_exits_ = false;
      post([this] { start_new_environment(); });
    }
  }

  // Runs `task` on the UI thread once the current handler has returned, unless this content is
  // gone by then.
  void post(std::function<void()> task) {
    events_.post_to_ui_thread([alive = std::weak_ptr<const bool>(alive_), task = std::move(task)] {
      if (alive.lock()) {
        task();
      }
    });
  }

  void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    if (FAILED(args->get_ProcessFailedKind(&kind))) {
      return;
    }
    switch (recovery_plan_.after(failure_of(kind), std::chrono::steady_clock::now())) {
      case WebViewRecovery::none:
        return;
      case WebViewRecovery::reload_page:
        // The start address rather than a reload: whatever the renderer left behind, the page
        // comes back whole and asks for the agent's snapshot as it starts.
        post([this] {
          if (view_) {
            view_->Navigate(widen(start_url_).c_str());
          }
        });
        return;
      case WebViewRecovery::recreate_view:
        post([this] { recreate_view(); });
        return;
      case WebViewRecovery::give_up:
        events_.failed(std::string(web_view_keeps_failing_text));
        return;
    }
  }

  // The ended browser process took every view of its environment with it. A new environment is
  // asked for once the old processes are all gone, so it does not meet their data folder still
  // held.
  void recreate_view() {
    if (controller_) {
      controller_->Close();
    }
    view_ = ComRef<ICoreWebView2>();
    controller_ = ComRef<ICoreWebView2Controller>();
    if (watching_browser_exit_ && !browser_exited_) {
      recreate_when_browser_exits_ = true;
      return;
    }
    start_new_environment();
  }

  void start_new_environment() {
    forget_browser_exit();
    environment_ = ComRef<ICoreWebView2Environment>();
    const HRESULT started = create_environment();
    if (FAILED(started)) {
      events_.failed(failed_step("cannot create the WebView2 environment", started));
    }
  }

  void create_controller() {
    auto on_controller =
        ControllerCompleted::make([this](HRESULT code, ICoreWebView2Controller* controller) {
          if (FAILED(code) || controller == nullptr) {
            events_.failed(failed_step("cannot create the WebView2 view", code));
            return S_OK;
          }
          controller_ = ComRef<ICoreWebView2Controller>::share(controller);
          const HRESULT configured = configure_view();
          if (FAILED(configured)) {
            events_.failed(failed_step("cannot set up the WebView2 view", configured));
          }
          return S_OK;
        });
    const HRESULT started =
        environment_->CreateCoreWebView2Controller(parent_, on_controller.get());
    if (FAILED(started)) {
      events_.failed(failed_step("cannot create the WebView2 view", started));
    }
  }

  HRESULT configure_view() {
    HRESULT step = controller_->get_CoreWebView2(view_.put());
    if (FAILED(step)) {
      return step;
    }
    GetClientRect(parent_, &client_area_);
    controller_->put_Bounds(client_area_);
    controller_->put_IsVisible(visible_ ? TRUE : FALSE);
    // A file or link dropped on the view would otherwise be opened in it.
    if (auto with_drop =
            query_interface<ICoreWebView2Controller4>(controller_, IID_ICoreWebView2Controller4)) {
      with_drop->put_AllowExternalDrop(FALSE);
    }

    ComRef<ICoreWebView2Settings> view_settings;
    if (SUCCEEDED(view_->get_Settings(view_settings.put()))) {
      // The packaged page is the whole application: no developer tools, no browser menu, and
      // none of the browser's own keys (reload, find, print, back) or swipes to go back on it. A
      // development build keeps them for working on the page.
      const BOOL browser_tools = assets_.empty() ? TRUE : FALSE;
      view_settings->put_AreDevToolsEnabled(browser_tools);
      view_settings->put_AreDefaultContextMenusEnabled(browser_tools);
      view_settings->put_AreHostObjectsAllowed(FALSE);
      if (auto with_keys =
              query_interface<ICoreWebView2Settings3>(view_settings, IID_ICoreWebView2Settings3)) {
        with_keys->put_AreBrowserAcceleratorKeysEnabled(browser_tools);
      }
      if (auto with_swipe =
              query_interface<ICoreWebView2Settings6>(view_settings, IID_ICoreWebView2Settings6)) {
        with_swipe->put_IsSwipeNavigationEnabled(browser_tools);
      }
    }

    step = view_->AddScriptToExecuteOnDocumentCreated(widen(script_at_document_start_).c_str(),
                                                      nullptr);
    if (FAILED(step)) {
      return step;
    }
    EventRegistrationToken token{};
    step = view_->add_NavigationStarting(
        NavigationStarting::make([this](ICoreWebView2*,
                                        ICoreWebView2NavigationStartingEventArgs* args) {
          keep_navigation_on_page(args);
          return S_OK;
        }).get(),
        &token);
    if (FAILED(step)) {
      return step;
    }
    step = view_->add_NewWindowRequested(
        NewWindowRequested::make([this](ICoreWebView2*,
                                        ICoreWebView2NewWindowRequestedEventArgs* args) {
          route_new_window(args);
          return S_OK;
        }).get(),
        &token);
    if (FAILED(step)) {
      return step;
    }
    step = view_->add_ProcessFailed(
        ProcessFailed::make([this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
          on_process_failed(args);
          return S_OK;
        }).get(),
        &token);
    if (FAILED(step)) {
      return step;
    }
    step = view_->add_WebMessageReceived(
        MessageReceived::make([this](ICoreWebView2*,
                                     ICoreWebView2WebMessageReceivedEventArgs* args) {
          receive_message(args);
          return S_OK;
        }).get(),
        &token);
    if (FAILED(step)) {
      return step;
    }
    if (!assets_.empty()) {
      step = view_->AddWebResourceRequestedFilter(widen(origin_ + "/*").c_str(),
                                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
      if (FAILED(step)) {
        return step;
      }
      step = view_->add_WebResourceRequested(
          ResourceRequested::make([this](ICoreWebView2*,
                                         ICoreWebView2WebResourceRequestedEventArgs* args) {
            serve_asset(args);
            return S_OK;
          }).get(),
          &token);
      if (FAILED(step)) {
        return step;
      }
    }
    return view_->Navigate(widen(start_url_).c_str());
  }

  // The view's top-level document is the app's page and nothing else.
  void keep_navigation_on_page(ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri = nullptr;
    args->get_Uri(&uri);
    if (!is_app_page(take_co_text(uri), origin_)) {
      args->put_Cancel(TRUE);
    }
  }

  // No pop-up ever opens on the app's profile: a window the page asks for goes through the
  // native opener's rule, so only the downloads page opens, in the user's browser. What the rule
  // refuses opens nowhere; the page's window.open, which asks for no window handle back, cannot
  // tell the difference either way.
  void route_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    args->put_Handled(TRUE);
    LPWSTR uri = nullptr;
    args->get_Uri(&uri);
    (void)provider_process::open_external_url(take_co_text(uri));
  }

  // Only the page of our own origin may command the native side; a document of any other origin
  // (a link followed inside the view, say) is not heard.
  void receive_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR source = nullptr;
    if (FAILED(args->get_Source(&source))) {
      return;
    }
    if (!page_path_of(take_co_text(source), origin_)) {
      return;
    }
    LPWSTR text = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&text))) {
      return;  // not a string: the page-side interface posts only strings
    }
    events_.page_message(take_co_text(text));
  }

  void serve_asset(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComRef<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Request(request.put())) || FAILED(request->get_Uri(&uri))) {
      return;
    }
    const auto path = page_path_of(take_co_text(uri), origin_);
    if (!path) {
      return;
    }
    const page::EmbeddedAsset* asset = page::find_asset(assets_, *path);
    std::string plain = asset != nullptr ? page::decompress_asset(*asset) : std::string();
    ComRef<ICoreWebView2WebResourceResponse> response;
    if (asset == nullptr || plain.size() != asset->plain_size) {
      environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
    } else {
      // The stream copies the bytes, so `plain` may go when this returns.
      ComRef<IStream> body = ComRef<IStream>::adopt(SHCreateMemStream(
          reinterpret_cast<const BYTE*>(plain.data()), static_cast<UINT>(plain.size())));
      const std::wstring headers = L"Content-Type: " +
                                   widen(page::media_type_for(asset->path, plain)) +
                                   L"\r\nCache-Control: no-store";
      environment_->CreateWebResourceResponse(body.get(), 200, L"OK", headers.c_str(),
                                              response.put());
    }
    if (response) {
      args->put_Response(response.get());
    }
  }

  HWND parent_;
  Loader loader_;
  std::filesystem::path data_folder_;
  std::span<const page::EmbeddedAsset> assets_;
  std::string origin_;
  std::string start_url_;
  std::string script_at_document_start_;
  WebContentEvents events_;
  RECT client_area_{};
  bool visible_ = true;
  ComRef<ICoreWebView2Environment> environment_;
  ComRef<ICoreWebView2Controller> controller_;
  ComRef<ICoreWebView2> view_;
  WebViewRecoveryPlan recovery_plan_;
  // The environment's BrowserProcessExited, when the runtime has it.
  ComRef<ICoreWebView2Environment5> environment_with_exit_;
  EventRegistrationToken browser_exit_token_{};
  bool watching_browser_exit_ = false;
  bool browser_exited_ = false;
  bool recreate_when_browser_exits_ = false;
  // Tasks posted to the UI thread hold it weakly, so none runs on a content already gone.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace

Result<std::unique_ptr<WebContent>> create_web_content(HWND parent, const HostSettings& settings,
                                                       WebContentEvents events) {
  auto loader = load_loader();
  if (!loader) {
    return loader.failure();
  }
  auto content = std::make_unique<WebView2Content>(parent, settings, std::move(events));
  auto started = content->start(*loader, settings.data_folder);
  if (!started) {
    return started.failure();
  }
  return std::unique_ptr<WebContent>(std::move(content));
}

}  // namespace vediz::shell
