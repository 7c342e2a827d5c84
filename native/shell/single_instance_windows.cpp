// The single-instance rule on Windows: a named mutex decides who runs, and a message-only window
// of the running instance takes later starts as WM_COPYDATA.

#include "native/shell/single_instance_windows.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "native/platform/error.h"
#include "native/platform/paths.h"
#include "native/platform/utf16_text.h"
#include "native/shell/single_instance.h"

namespace vediz::shell {

namespace {

constexpr auto handover_patience = std::chrono::seconds(10);
constexpr UINT send_patience_ms = 5000;
constexpr const wchar_t* window_class_name = L"VedizSingleInstance";

// Later starts wait here until `serve` delivers them.
struct Inbox {
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<LaterStart> starts;
  bool closing = false;

  void put(LaterStart start) {
    {
      std::lock_guard held(lock);
      starts.push_back(std::move(start));
    }
    arrived.notify_one();
  }
};

// A window procedure of the message-only window; it runs on the instance's own thread.
LRESULT CALLBACK instance_window_procedure(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE: {
      const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
      break;
    }
    case WM_COPYDATA: {
      // Any program on the desktop can send this; only a whole, well-formed start is taken.
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      auto* inbox = reinterpret_cast<Inbox*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
      if (inbox == nullptr || data == nullptr || data->dwData != later_start_copy_data_tag ||
          data->cbData > later_start_message_limit ||
          (data->cbData > 0 && data->lpData == nullptr)) {
        return FALSE;
      }
      auto start = decode_later_start(
          std::string_view(static_cast<const char*>(data->lpData), data->cbData));
      if (!start) {
        return FALSE;
      }
      inbox->put(std::move(*start));
      return TRUE;
    }
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

Result<void> register_window_class() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &instance_window_procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = window_class_name;
  if (::RegisterClassExW(&window_class) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return Failure{"cannot register the instance window class: " + platform::last_os_error_text()};
  }
  return {};
}

// FNV-1a over the folder's UTF-16 text, folded to lower case as Windows compares paths.
std::uint64_t folder_key(const std::filesystem::path& folder) {
  std::wstring text = folder.lexically_normal().wstring();
  if (!text.empty()) {
    ::CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  }
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const wchar_t unit : text) {
    hash = (hash ^ static_cast<std::uint16_t>(unit)) * 0x100000001b3ULL;
  }
  return hash;
}

std::wstring hex(std::uint64_t value) {
  std::wstring text(16, L'0');
  for (int i = 15; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = L"0123456789abcdef"[value & 0xF];
    value >>= 4;
  }
  return text;
}

// Sends the start to the running instance's window. Nothing when the window went away meanwhile
// (its instance ended), so the caller tries again from the start.
std::optional<Result<void>> send_start(HWND window, const std::string& message) {
  COPYDATASTRUCT data{};
  data.dwData = later_start_copy_data_tag;
  data.cbData = static_cast<DWORD>(message.size());
  data.lpData = const_cast<char*>(message.data());
  // Windows keeps the foreground from programs the user is not working with; this start, just
  // made by the user, may pass its right on, so the running instance can bring its window forward.
  DWORD running = 0;
  if (::GetWindowThreadProcessId(window, &running) != 0) {
    ::AllowSetForegroundWindow(running);
  }
  DWORD_PTR taken = FALSE;
  if (::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                            SMTO_ABORTIFHUNG, send_patience_ms, &taken) == 0) {
    const DWORD error = ::GetLastError();
    if (::IsWindow(window) == FALSE) {
      return std::nullopt;
    }
    return Result<void>(Failure{"cannot reach the running instance: " +
                                platform::os_error_text(static_cast<int>(error))});
  }
  if (taken == FALSE) {
    return Result<void>(Failure{"the running instance refused this start"});
  }
  return Result<void>();
}

}  // namespace

InstanceLock instance_lock_outcome(bool opened, unsigned long last_error) {
  if (!opened) {
    return last_error == ERROR_ACCESS_DENIED ? InstanceLock::held_with_more_rights
                                             : InstanceLock::failed;
  }
  return last_error == ERROR_ALREADY_EXISTS ? InstanceLock::held : InstanceLock::ours;
}

InstanceNames instance_names(const std::filesystem::path& folder) {
  const std::wstring key = L"vediz-single-instance-" + hex(folder_key(folder));
  return {L"Local\\" + key, window_class_name, key};
}

struct SingleInstance::Native {
  HANDLE mutex = nullptr;
  HWND window = nullptr;
  std::thread window_thread;
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  std::thread delivery;

  ~Native() {
    if (window_thread.joinable()) {
      ::PostMessageW(window, WM_CLOSE, 0, 0);
      window_thread.join();
    }
    {
      std::lock_guard held(inbox->lock);
      inbox->closing = true;
    }
    inbox->arrived.notify_all();
    if (delivery.joinable()) {
      delivery.join();
    }
    if (mutex != nullptr) {
      ::CloseHandle(mutex);
    }
  }

  // Creates the window on a thread of its own that runs its messages until the window closes.
  Result<void> open_window(const InstanceNames& names) {
    std::promise<Result<HWND>> created;
    auto created_window = created.get_future();
    window_thread = std::thread([&created, &names, inbox = inbox.get()] {
      HWND made =
          ::CreateWindowExW(0, names.window_class.c_str(), names.window_name.c_str(), 0, 0, 0, 0, 0,
                            HWND_MESSAGE, nullptr, ::GetModuleHandleW(nullptr), inbox);
      if (made == nullptr) {
        created.set_value(
            Failure{"cannot create the instance window: " + platform::last_os_error_text()});
        return;
      }
      created.set_value(made);
      MSG message;
      while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
    });
    auto result = created_window.get();
    if (!result) {
      window_thread.join();
      return result.failure();
    }
    window = *result;
    return {};
  }
};

Result<SingleInstance::Claimed> SingleInstance::claim(const std::filesystem::path& folder,
                                                      const LaterStart& this_start) {
  if (auto registered = register_window_class(); !registered) {
    return registered.failure();
  }
  const InstanceNames names = instance_names(folder);
  // The running instance may hold the mutex a moment before its window exists, or may end while
  // this start looks for it; until the patience runs out, both lead back to the mutex, which
  // then either still shows another instance or falls to this one.
  const auto deadline = std::chrono::steady_clock::now() + handover_patience;
  for (;;) {
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, names.mutex.c_str());
    const DWORD error = ::GetLastError();
    const InstanceLock lock = instance_lock_outcome(mutex != nullptr, error);
    if (lock == InstanceLock::failed) {
      return Failure{"cannot create the instance lock " + platform::narrow(names.mutex) + ": " +
                     platform::os_error_text(static_cast<int>(error))};
    }
    if (lock == InstanceLock::held_with_more_rights) {
      return Claimed(RunningAsAdministrator{});
    }
    if (lock == InstanceLock::ours) {
      auto native = std::make_unique<Native>();
      native->mutex = mutex;
      if (auto opened = native->open_window(names); !opened) {
        return opened.failure();
      }
      return Claimed(std::unique_ptr<SingleInstance>(new SingleInstance(std::move(native))));
    }
    // Holding the handle would keep the mutex alive after the running instance ends.
    ::CloseHandle(mutex);
    const auto message = encode_later_start(this_start);
    if (!message) {
      return message.failure();
    }
    if (HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr, names.window_class.c_str(),
                                      names.window_name.c_str())) {
      if (auto sent = send_start(window, *message)) {
        if (!*sent) {
          return sent->failure();
        }
        return Claimed(HandedOver{});
      }
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return Failure{"cannot reach the running instance: its window did not appear"};
    }
    ::Sleep(20);
  }
}

SingleInstance::SingleInstance(std::unique_ptr<Native> native) : native_(std::move(native)) {}

SingleInstance::~SingleInstance() = default;

void SingleInstance::serve(std::function<void(LaterStart)> on_later_start) {
  native_->delivery =
      std::thread([inbox = native_->inbox, on_later_start = std::move(on_later_start)] {
        std::unique_lock held(inbox->lock);
        for (;;) {
          inbox->arrived.wait(held, [&] { return inbox->closing || !inbox->starts.empty(); });
          if (inbox->closing) {
            return;
          }
          auto start = std::move(inbox->starts.front());
          inbox->starts.pop_front();
          held.unlock();
          on_later_start(std::move(start));
          held.lock();
        }
      });
}

std::filesystem::path instance_folder(std::string_view application_identifier) {
  const auto id = platform::path_from_text(application_identifier);
  if (auto local = platform::user_data_folder()) {
    return *local / id;
  }
  // Windows gives every user a temporary folder of their own.
  return platform::temporary_folder() / id;
}

}  // namespace vediz::shell
