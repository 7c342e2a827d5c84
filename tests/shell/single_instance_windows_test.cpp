// The running instance's window takes WM_COPYDATA from any program on the desktop: whatever is
// not a whole later start of the right kind is refused and never reaches the callback.

#include "native/shell/single_instance_windows.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "native/shell/single_instance.h"
#include "tests/support/temp_folder.h"

namespace vediz::shell {
namespace {

LRESULT send_copy_data(HWND window, ULONG_PTR kind, const std::string& bytes) {
  COPYDATASTRUCT data{};
  data.dwData = kind;
  data.cbData = static_cast<DWORD>(bytes.size());
  data.lpData = bytes.empty() ? nullptr : const_cast<char*>(bytes.data());
  DWORD_PTR taken = 0;
  EXPECT_NE(::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                  SMTO_ABORTIFHUNG, 5000, &taken),
            0);
  return static_cast<LRESULT>(taken);
}

TEST(SingleInstanceWindow, MalformedCopyDataIsRefusedAndTheInstanceGoesOnServing) {
  testing::TempFolder folder;
  auto claimed = SingleInstance::claim(folder.path() / "instance", {{"this-test"}, "C:\\"});
  ASSERT_TRUE(claimed) << claimed.error();
  auto& running = std::get<std::unique_ptr<SingleInstance>>(*claimed);
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<LaterStart> received;
  running->serve([&](LaterStart start) {
    std::lock_guard held(lock);
    received.push_back(std::move(start));
    arrived.notify_all();
  });

  const auto names = instance_names(folder.path() / "instance");
  HWND window =
      ::FindWindowExW(HWND_MESSAGE, nullptr, names.window_class.c_str(), names.window_name.c_str());
  ASSERT_NE(window, nullptr);

  const std::string good = *encode_later_start({{"good"}, "C:\\w"});
  struct Case {
    const char* what;
    ULONG_PTR kind;
    std::string bytes;
  } refused[] = {
      {"another kind", later_start_copy_data_tag + 1, good},
      {"no bytes", later_start_copy_data_tag, ""},
      {"garbage", later_start_copy_data_tag, "not a later start at all"},
      {"cut short", later_start_copy_data_tag, good.substr(0, good.size() - 2)},
      {"over the limit", later_start_copy_data_tag,
       good + std::string(later_start_message_limit, 'x')},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(send_copy_data(window, c.kind, c.bytes), FALSE) << c.what;
  }
  EXPECT_EQ(send_copy_data(window, later_start_copy_data_tag, good), TRUE);

  std::unique_lock held(lock);
  ASSERT_TRUE(arrived.wait_for(held, std::chrono::seconds(30), [&] { return !received.empty(); }));
  EXPECT_EQ(received.front().arguments, std::vector<std::string>{"good"});
  EXPECT_EQ(received.size(), 1u);
}

TEST(SingleInstanceWindow, NamesAreValidKernelNamesKeyedOnTheFolderWhateverItsCase) {
  const auto names = instance_names(L"C:\\Users\\霁川 用户\\AppData\\Local\\com.example.app");
  EXPECT_TRUE(names.mutex.starts_with(L"Local\\"));
  EXPECT_EQ(names.mutex.find(L'\\', 6), std::wstring::npos);
  EXPECT_LT(names.mutex.size(), static_cast<std::size_t>(MAX_PATH));
  EXPECT_EQ(names.mutex,
            instance_names(L"c:\\users\\霁川 用户\\appdata\\local\\COM.EXAMPLE.APP").mutex);
  EXPECT_NE(names.mutex,
            instance_names(L"C:\\Users\\other\\AppData\\Local\\com.example.app").mutex);
}

TEST(SingleInstanceLock, WhatOpeningTheMutexFoundDecidesTheStart) {
  struct Case {
    bool opened;
    DWORD error;
    InstanceLock outcome;
  } cases[] = {
      {true, ERROR_SUCCESS, InstanceLock::ours},
      {true, ERROR_ALREADY_EXISTS, InstanceLock::held},
      // An elevated instance's mutex carries its token's default access list, administrators
      // and the system only: a normal start may not open it.
      {false, ERROR_ACCESS_DENIED, InstanceLock::held_with_more_rights},
      {false, ERROR_INVALID_HANDLE, InstanceLock::failed},  // a semaphore or event of that name
      {false, ERROR_PATH_NOT_FOUND, InstanceLock::failed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(instance_lock_outcome(c.opened, c.error), c.outcome) << c.opened << " " << c.error;
  }
}

// The lock made with an access list that lets this start open nothing, as an elevated
// instance's is to a normal start: the start ends as a later one that names the reason, instead
// of failing.
TEST(SingleInstanceLock, AnInstanceOutOfReachIsRunningAsAdministrator) {
  testing::TempFolder folder;
  const auto names = instance_names(folder.path() / "instance");
  SECURITY_DESCRIPTOR descriptor;
  ACL no_access;
  ASSERT_TRUE(::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(::InitializeAcl(&no_access, sizeof no_access, ACL_REVISION));
  ASSERT_TRUE(::SetSecurityDescriptorDacl(&descriptor, TRUE, &no_access, FALSE));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  const HANDLE elevated = ::CreateMutexW(&attributes, FALSE, names.mutex.c_str());
  ASSERT_NE(elevated, nullptr);
  ASSERT_NE(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

  auto claimed = SingleInstance::claim(folder.path() / "instance", {{"this-test"}, "C:\\"});
  ::CloseHandle(elevated);
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_TRUE(std::holds_alternative<SingleInstance::RunningAsAdministrator>(*claimed));
}

}  // namespace
}  // namespace vediz::shell
