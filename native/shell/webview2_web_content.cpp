// The web content of the release program: Microsoft WebView2, reached through the loader DLL that
// ships beside the program, so a missing loader or runtime is a readable start failure rather
// than a process the system refuses to start.

#include <windows.h>
// windows.h first: the SDK's header relies on its types.
#include <objbase.h>
#include <shlwapi.h>

#include <string>
#include <utility>
#include <vector>

#include "WebView2.h"
#include "native/platform/error.h"
#include "native/platform/utf16_text.h"
#include "native/shell/start_failure.h"
#include "native/shell/webview2_com.h"
#include "native/shell/webview2_page_origin.h"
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

// Texts the SDK hands out are the caller's to free.
std::string take_co_text(LPWSTR text) {
  std::string narrowed = text != nullptr ? narrow(text) : std::string();
  CoTaskMemFree(text);
  return narrowed;
}

std::string failed_step(std::string_view step, HRESULT code) {
  return std::string(step) + ": " + os_error_text(static_cast<int>(code));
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

  Result<void> start(const Loader& loader, const std::filesystem::path& data_folder) {
    // The handler lives until the SDK releases it; it reaches this object, which lives as long as
    // the window, through a plain pointer.
    auto on_environment =
        EnvironmentCompleted::make([this](HRESULT code, ICoreWebView2Environment* environment) {
          if (FAILED(code) || environment == nullptr) {
            events_.failed(failed_step("cannot create the WebView2 environment", code));
            return S_OK;
          }
          environment_ = ComRef<ICoreWebView2Environment>::share(environment);
          create_controller();
          return S_OK;
        });
    const HRESULT started = loader.create_environment(nullptr, data_folder.wstring().c_str(),
                                                      nullptr, on_environment.get());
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

  void evaluate_script(const std::string& script) override {
    // Before the view exists there is no page to hear the script; the page's first calls come
    // only after it has loaded.
    if (view_) {
      view_->ExecuteScript(widen(script).c_str(), nullptr);
    }
  }

 private:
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

    ComRef<ICoreWebView2Settings> view_settings;
    if (SUCCEEDED(view_->get_Settings(view_settings.put()))) {
      // The packaged page is the whole application: no developer tools and no browser menu on
      // it. A development build keeps both for working on the page.
      const BOOL browser_tools = assets_.empty() ? TRUE : FALSE;
      view_settings->put_AreDevToolsEnabled(browser_tools);
      view_settings->put_AreDefaultContextMenusEnabled(browser_tools);
      view_settings->put_AreHostObjectsAllowed(FALSE);
    }

    step = view_->AddScriptToExecuteOnDocumentCreated(widen(script_at_document_start_).c_str(),
                                                      nullptr);
    if (FAILED(step)) {
      return step;
    }
    EventRegistrationToken token{};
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
    const EmbeddedAsset* asset = find_asset(assets_, *path);
    std::string plain = asset != nullptr ? decompress_asset(*asset) : std::string();
    ComRef<ICoreWebView2WebResourceResponse> response;
    if (asset == nullptr || plain.size() != asset->plain_size) {
      environment_->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
    } else {
      // The stream copies the bytes, so `plain` may go when this returns.
      ComRef<IStream> body = ComRef<IStream>::adopt(SHCreateMemStream(
          reinterpret_cast<const BYTE*>(plain.data()), static_cast<UINT>(plain.size())));
      const std::wstring headers = L"Content-Type: " + widen(media_type_for(asset->path, plain)) +
                                   L"\r\nCache-Control: no-store";
      environment_->CreateWebResourceResponse(body.get(), 200, L"OK", headers.c_str(),
                                              response.put());
    }
    if (response) {
      args->put_Response(response.get());
    }
  }

  HWND parent_;
  std::span<const EmbeddedAsset> assets_;
  std::string origin_;
  std::string start_url_;
  std::string script_at_document_start_;
  WebContentEvents events_;
  RECT client_area_{};
  ComRef<ICoreWebView2Environment> environment_;
  ComRef<ICoreWebView2Controller> controller_;
  ComRef<ICoreWebView2> view_;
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
