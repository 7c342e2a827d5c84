// The Windows side of the platform layer against the real system: known folders, the process
// environment, system messages, files and the data protection API.

#include <windows.h>
// windows.h first: the shell headers rely on its types.
#include <gtest/gtest.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <fstream>
#include <random>
#include <thread>

#include "native/platform/environment.h"
#include "native/platform/error.h"
#include "native/platform/files.h"
#include "native/platform/paths.h"
#include "native/platform/secret_store.h"
#include "native/platform/utf16_text.h"
#include "tests/support/temp_folder.h"

namespace vediz::platform {
namespace {

using vediz::testing::read_file;
using vediz::testing::TempFolder;
using vediz::testing::write_file;

// "下载", a name no ANSI code page of a Western system can hold.
const std::string chinese = "\xe4\xb8\x8b\xe8\xbd\xbd";
// UTF-8 for U+FFFD, the character a converter puts in place of half a surrogate pair that stands
// alone.
const std::string replacement = "\xef\xbf\xbd";

std::wstring lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return text;
}

// Whether `path` ends with the components of `tail`, compared as Windows compares names.
bool ends_with(const std::filesystem::path& path, const std::filesystem::path& tail) {
  const auto whole = lower(path.lexically_normal().native());
  auto end = lower(tail.native());
  if (!whole.empty() && (whole.back() == L'\\' || whole.back() == L'/')) {
    return ends_with(path.parent_path(), tail);
  }
  return whole.size() > end.size() &&
         whole.compare(whole.size() - end.size(), end.size(), end) == 0 &&
         (whole[whole.size() - end.size() - 1] == L'\\');
}

TEST(WindowsFolders, EachComesFromItsKnownFolderAndIsAbsolute) {
  struct Case {
    const char* what;
    // A plain function pointer, so the table only names the functions and each folder is asked for
    // inside the loop, where a failure is reported with its `what`.
    std::optional<std::filesystem::path> (*read)();
    std::filesystem::path tail;
  };
  const auto home = home_folder();
  ASSERT_TRUE(home);
  ASSERT_TRUE(home->is_absolute()) << home->string();
  // Data, cache and runtime all lie under the local folder and only the configuration under the
  // roaming one, so a mix-up between the two known folders shows.
  for (const auto& c : std::vector<Case>{
           {"config", user_config_folder, L"AppData\\Roaming"},
           {"data", user_data_folder, L"AppData\\Local"},
           {"cache", user_cache_folder, L"AppData\\Local"},
           {"runtime", user_runtime_folder, L"AppData\\Local"},
       }) {
    const auto folder = c.read();
    ASSERT_TRUE(folder) << c.what;
    EXPECT_TRUE(folder->is_absolute()) << c.what;
    EXPECT_TRUE(ends_with(*folder, c.tail)) << c.what << ": " << path_text(*folder);
    // `rfind` with position 0 can match only at the very start: it gives 0 when the folder begins
    // with the home folder and `npos` otherwise. Both sides are folded because the system may
    // spell the same folder with different case.
    EXPECT_EQ(lower(folder->native()).rfind(lower(home->native()), 0), 0u)
        << c.what << " " << path_text(*folder) << " is not in " << path_text(*home);
  }
  EXPECT_TRUE(temporary_folder().is_absolute());
}

// Where the user's folders are recorded; moving a folder (folder redirection) rewrites it.
constexpr const wchar_t* user_shell_folders =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// Reads the value as it stands in the registry. `RRF_NOEXPAND` keeps references such as
// `%USERPROFILE%` as text, so that writing the result back restores the entry and not one expanded
// copy of it. A missing value, another type or a text longer than the buffer gives nullopt.
std::optional<std::wstring> registered_roaming_folder() {
  wchar_t value[2048];
  // The call counts in bytes, not characters: 2048 characters of two bytes make 4096.
  DWORD size = sizeof value;
  if (::RegGetValueW(HKEY_CURRENT_USER, user_shell_folders, L"AppData",
                     RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND | RRF_RT_REG_SZ, nullptr, value,
                     &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(value);
}

// The size is in bytes and takes in the terminating null, hence the `+ 1` before the
// multiplication. The type is `REG_EXPAND_SZ` so that a recorded value with `%...%` in it still
// expands. A failed ASSERT leaves only this helper, not the test that called it.
void register_roaming_folder(const std::wstring& folder) {
  ASSERT_EQ(
      ::RegSetKeyValueW(HKEY_CURRENT_USER, user_shell_folders, L"AppData", REG_EXPAND_SZ,
                        folder.c_str(), static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))),
      ERROR_SUCCESS);
}

// The user may move the folder while the application runs; the next call must see it.
TEST(WindowsFolders, TheRoamingFolderIsAskedForAnewOnEveryCall) {
  const auto original = user_config_folder();
  ASSERT_TRUE(original);
  // Taken before anything is changed, and apart from `original`: that one is the folder as the
  // system resolves it, this one the raw text needed to put the entry back. Without it the test
  // must stop here, since it could not undo its change.
  const auto recorded = registered_roaming_folder();
  ASSERT_TRUE(recorded);
  TempFolder moved;
  // Not made yet: the folder is reported all the same, for the caller to create.
  const auto moved_roaming = moved.path() / (L"Roaming " + widen(chinese));
  register_roaming_folder(moved_roaming.native());
  // Only this one call runs while the user's real setting is changed. The answer is kept and the
  // entry restored at once; the comparisons come afterwards, so their outcome has no bearing on
  // the restoring.
  const auto seen = user_config_folder();
  register_roaming_folder(*recorded);
  EXPECT_EQ(seen, moved_roaming);
  // The second change is seen as well: an answer remembered from the call above would still be the
  // moved folder.
  EXPECT_EQ(user_config_folder(), original);
}

TEST(WindowsPaths, TheProgramAndProgramNamesAreWindowsOnes) {
  const auto program = current_executable_path();
  ASSERT_TRUE(program) << program.error();
  EXPECT_TRUE(program->is_absolute());
  // The running program is the test executable itself, so its name is known here. It is folded
  // first, because Windows may report a name in another case than the build gave it.
  EXPECT_EQ(lower(program->filename().native()), L"platform_tests.exe");
  EXPECT_TRUE(path_exists(*program));
  EXPECT_EQ(program_file_name("ferrule"), "ferrule.exe");
}

TEST(WindowsPaths, TextAndPathsCrossAsUtf8WhateverTheCodePage) {
  TempFolder folder;
  // The Chinese word followed by " été.txt": characters outside ASCII from two scripts in a single
  // name.
  const std::string name = chinese + " \xc3\xa9t\xc3\xa9.txt";
  const auto file = folder.path() / path_from_text(name);
  // On Windows a path built straight from a narrow string is read in the active code page.
  // `path_from_text` has to read UTF-8 instead, which the comparison with `widen` shows.
  EXPECT_EQ(file.filename().native(), widen(name));
  ASSERT_TRUE(write_file_replacing(file, "x"));
  // Found by the wide-character call under its real name.
  EXPECT_NE(::GetFileAttributesW((folder.path() / widen(name)).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(path_text(path_from_text(name)), name);
  // A lone surrogate half in a name the system gave us still becomes text.
  const std::wstring broken = std::wstring(L"a") + wchar_t(0xd800) + L"b";
  EXPECT_EQ(path_text(std::filesystem::path(broken)), "a" + replacement + "b");
}

// Sets a variable through the wide call for the scope and removes it after.
class ScopedWideVariable {
 public:
  // A null value makes the call remove the variable, so nullopt gives a scope in which the name is
  // surely unset, while an empty string sets it to empty.
  ScopedWideVariable(const wchar_t* name, const std::optional<std::wstring>& value) : name_(name) {
    ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
  }
  // The variable is removed, not set back to what it was before, so the class suits only names
  // that nothing else in the process relies on.
  ~ScopedWideVariable() { ::SetEnvironmentVariableW(name_, nullptr); }
  ScopedWideVariable(const ScopedWideVariable&) = delete;
  ScopedWideVariable& operator=(const ScopedWideVariable&) = delete;

 private:
  // Only the pointer is kept and the destructor uses it again: the name has to outlive the object,
  // as a string literal does.
  const wchar_t* name_;
};

TEST(WindowsEnvironment, ValuesComeAsUtf8WithIllFormedPartsReplaced) {
  struct Case {
    const char* what;
    std::optional<std::wstring> value;
    // What `environment_variable` gives: ill-formed parts are replaced and the rest is kept. An
    // unset variable is nullopt and an empty one is "", and the two must not be confused.
    std::optional<std::string> read;
    // What `unicode_environment_variable` gives: the same text when the value is well formed, and
    // nullopt when any surrogate stands alone. Its nullopt therefore covers both an unset variable
    // and an ill-formed one.
    std::optional<std::string> read_if_unicode;
  };
  const std::wstring lone_high = std::wstring(L"pc") + wchar_t(0xd800) + L"-1";
  const std::wstring lone_low = std::wstring(L"pc") + wchar_t(0xdc00);
  // The two halves of U+1F600: 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, which is f0 9f 98 80 in
  // UTF-8. A converter that took each unit by itself would give two replacement characters here.
  const std::wstring paired = std::wstring(L"pc") + wchar_t(0xd83d) + wchar_t(0xde00);
  // Within the 32767 characters Windows allows for one variable, yet long enough that a reader
  // with a small fixed buffer would fail or cut it short.
  const std::wstring long_value(20000, L'x');
  for (const auto& c : std::vector<Case>{
           {"unset", std::nullopt, std::nullopt, std::nullopt},
           {"empty", L"", "", ""},
           {"plain", L"box-7", "box-7", "box-7"},
           {"chinese", widen(chinese), chinese, chinese},
           {"lone high surrogate", lone_high, "pc" + replacement + "-1", std::nullopt},
           {"lone low surrogate", lone_low, "pc" + replacement, std::nullopt},
           {"surrogate pair", paired, "pc\xf0\x9f\x98\x80", "pc\xf0\x9f\x98\x80"},
           {"longer than any first guess", long_value, std::string(20000, 'x'),
            std::string(20000, 'x')},
       }) {
    // Lives for one turn of the loop, so each case starts without the value of the case before.
    const ScopedWideVariable variable(L"VEDIZ_TEST_VARIABLE", c.value);
    EXPECT_EQ(environment_variable("VEDIZ_TEST_VARIABLE"), c.read) << c.what;
    EXPECT_EQ(unicode_environment_variable("VEDIZ_TEST_VARIABLE"), c.read_if_unicode) << c.what;
  }
}

TEST(WindowsEnvironment, SearchPathsUseSemicolonsAndQuotes) {
  // A semicolon inside quotes belongs to the entry and does not split it; the quotes themselves
  // are dropped. Three entries come out, not four.
  EXPECT_EQ(split_search_path(R"(C:\a;"C:\semi;colon";C:\b)"),
            (std::vector<std::string>{R"(C:\a)", R"(C:\semi;colon)", R"(C:\b)"}));
  // The way back: only the entry that holds a semicolon gets quotes, the plain one stays as it is.
  EXPECT_EQ(join_search_path({R"(C:\a)", R"(C:\semi;colon)"}), R"(C:\a;"C:\semi;colon")");
}

bool ends_with_text(const std::string& text, const std::string& tail) {
  // The lengths are compared first because their difference is unsigned: a tail longer than the
  // text would wrap round to a huge position.
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The words come from the system and differ between languages and Wine; the form does not.
TEST(WindowsErrorText, IsTheSystemSentenceThenTheCode) {
  // For code "2" the text has to end in " (os error 2)", and what stands before that is the
  // system's sentence. System messages commonly end in a line break, so the checks on `\r\n` and
  // on the last blank show that it was trimmed before the code was added.
  const auto check = [](const std::string& text, const std::string& code) {
    EXPECT_TRUE(ends_with_text(text, " (os error " + code + ")")) << text;
    const auto message = text.substr(0, text.size() - (" (os error " + code + ")").size());
    EXPECT_FALSE(message.empty()) << text;
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(message.back(), ' ') << text;
  };
  check(os_error_text(ERROR_FILE_NOT_FOUND), "2");
  check(os_error_text(ERROR_ACCESS_DENIED), "5");
  // The overload for `std::error_code`, as the filesystem library reports failures. In the system
  // category the value is the Windows code itself, so the form is the same.
  check(os_error_text(std::error_code(ERROR_PATH_NOT_FOUND, std::system_category())), "3");
  EXPECT_NE(os_error_text(ERROR_FILE_NOT_FOUND), os_error_text(ERROR_ACCESS_DENIED));

  TempFolder folder;
  // This failing open sets the thread's last error to 2, which `last_os_error_text` reads below.
  // Another Windows call put between the two could overwrite it.
  ASSERT_EQ(::CreateFileW((folder.path() / L"missing").c_str(), GENERIC_READ, 0, nullptr,
                          OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(last_os_error_text(), os_error_text(ERROR_FILE_NOT_FOUND));
}

class WindowsFiles : public ::testing::Test {
 protected:
  // File names only, and sorted, because a directory is listed in no promised order. Comparing the
  // whole list also brings to light a temporary file left behind under any name.
  std::vector<std::filesystem::path> entries() const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      found.push_back(entry.path().filename());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  TempFolder folder;
};

TEST_F(WindowsFiles, FoldersAreMadeWithTheirAncestorsAndAFileInTheWayIsAnError) {
  const auto deep = folder.path() / L"a" / path_from_text(chinese) / L"c";
  // The namespace is spelled out because the argument is a `std::filesystem::path`:
  // argument-dependent lookup would also find the standard function of the same name and make the
  // call ambiguous.
  ASSERT_TRUE(platform::create_directories(deep));
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_TRUE(platform::create_directories(deep)) << "an existing folder is no error";

  write_file(folder.path() / "plain", "x");
  // The file stands once where the last folder should be and once where a parent should be.
  for (const auto& blocked : {folder.path() / "plain", folder.path() / "plain" / "below"}) {
    const auto made = platform::create_directories(blocked);
    ASSERT_FALSE(made) << blocked.string();
    EXPECT_NE(made.error().find(" (os error "), std::string::npos) << made.error();
  }
}

TEST_F(WindowsFiles, ReplacingAFileLeavesTheNewContentWholeAndNothingBeside) {
  const auto file = folder.path() / "control.json";
  ASSERT_TRUE(write_file_replacing(file, "a longer first content"));
  EXPECT_EQ(read_file(file), "a longer first content");
  // Shorter than the first content, 5 characters against 22: if the old file were overwritten in
  // place without being cut, its tail would still be there.
  ASSERT_TRUE(write_file_replacing(file, "short"));
  EXPECT_EQ(read_file(file), "short");
  ASSERT_TRUE(write_file_replacing(file, ""));
  EXPECT_EQ(read_file(file), "");
  EXPECT_EQ(entries(), std::vector<std::filesystem::path>{"control.json"});
  EXPECT_TRUE(path_exists(file));
  EXPECT_TRUE(path_exists(folder.path()));
  EXPECT_FALSE(path_exists(folder.path() / "other.json"));
}

TEST_F(WindowsFiles, AFailedReplacementKeepsTheOldFileAndLeavesNothingBehind) {
  // A folder where the file should be: the final move cannot take its place.
  const auto occupied = folder.path() / "occupied";
  ASSERT_TRUE(platform::create_directories(occupied));
  auto replaced = write_file_replacing(occupied, "new");
  ASSERT_FALSE(replaced);
  EXPECT_NE(replaced.error().find(" (os error "), std::string::npos) << replaced.error();
  // The new content was written somewhere before the move failed; nothing of it may stay in the
  // folder.
  EXPECT_EQ(entries(), std::vector<std::filesystem::path>{"occupied"});

  // The parent folder is not made on the way: a caller has to create it first, or gets the
  // system's error 3.
  const auto missing = write_file_replacing(folder.path() / "no-such" / "file", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), os_error_text(ERROR_PATH_NOT_FOUND));
}

// Opens the file as a scanner or an indexer does, without letting it be replaced or removed, on
// a thread of its own, and lets it go after `hold`.
class HeldFile {
 public:
  // Leaving out `FILE_SHARE_DELETE` is what blocks a replacement, since moving another file over
  // this one needs delete access to it. The file is opened in the constructor and not on the
  // thread, so the hold is already in place when the constructor returns.
  HeldFile(const std::filesystem::path& file, std::chrono::milliseconds hold)
      : handle_(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)),
        holder_([this, hold] {
          std::this_thread::sleep_for(hold);
          ::CloseHandle(handle_);
        }) {}
  // Waits for the thread, so once the object's scope ends the handle is closed and the file is
  // free again.
  ~HeldFile() { holder_.join(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  // Tells whether the open succeeded, not whether the hold still lasts: `handle_` keeps its value
  // after the thread has closed it.
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  // Has to stay declared before `holder_`: members are initialised in the order of declaration,
  // and the thread uses the handle.
  HANDLE handle_;
  std::thread holder_;
};

TEST_F(WindowsFiles, AReplacementWaitsOutAShortHoldAndReportsALongOne) {
  const auto file = folder.path() / "control.json";
  ASSERT_TRUE(write_file_replacing(file, "old"));
  {
    // The two holds enclose the time a replacement keeps trying: it must last beyond 300 ms, yet
    // give up before 2 s have passed.
    HeldFile scanner(file, std::chrono::milliseconds(300));
    ASSERT_TRUE(scanner.held());
    const auto replaced = write_file_replacing(file, "new");
    ASSERT_TRUE(replaced) << replaced.error();
  }
  EXPECT_EQ(read_file(file), "new");

  {
    HeldFile agent(file, std::chrono::seconds(2));
    ASSERT_TRUE(agent.held());
    const auto replaced = write_file_replacing(file, "newer");
    ASSERT_FALSE(replaced);
    // Windows may report a target in use with either code, so both are accepted.
    EXPECT_TRUE(replaced.error() == os_error_text(ERROR_ACCESS_DENIED) ||
                replaced.error() == os_error_text(ERROR_SHARING_VIOLATION))
        << replaced.error();
  }
  // Read after the block, when the hold is over. The content is that of the first replacement; the
  // refused one changed nothing.
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(entries(), std::vector<std::filesystem::path>{"control.json"});
}

// The agent may hold its state file open for writing while the application reads it.
TEST_F(WindowsFiles, AFileAnotherProgramHoldsOpenForWritingCanBeRead) {
  const auto file = folder.path() / "state.json";
  write_file(file, "state");
  // The writer shares everything, so the outcome rests on the reader's own sharing mode: it must
  // allow writing by others, or its open fails against the write access already granted.
  const HANDLE writer = ::CreateFileW(file.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  // Qualified because the using declaration above makes the plain name mean the test helper, not
  // the platform function under test.
  const auto read = platform::read_file(file);
  ::CloseHandle(writer);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, "state");
}

// Each case works in an application folder of its own under the real roaming folder and removes
// it afterwards.
class WindowsSecretStore : public ::testing::Test {
 protected:
  WindowsSecretStore() {
    std::random_device seed;
    // A random part in the name keeps runs at the same time, or the remains of a broken run, out
    // of each other's way.
    application_ = "com.example.vediz-test-" + std::to_string(seed());
  }
  ~WindowsSecretStore() override {
    std::error_code ignored;
    // The overload with an error code does not throw when the removal fails, which a destructor
    // must not do, and a folder that was never made counts as no error.
    std::filesystem::remove_all(application_folder(), ignored);
  }

  std::filesystem::path application_folder() const { return *user_config_folder() / application_; }
  // Repeats the store's naming, the item name followed by `.protected`, so that the tests can read
  // and damage the file directly. It has to change together with the store and with `item_`.
  std::filesystem::path item_file() const {
    return application_folder() / "provider-profile-keys.protected";
  }

  Result<void> save(const std::string& value) {
    return save_secret(application_, item_, "Vediz test keys", value);
  }
  // Three outcomes are told apart: an error, success with nothing stored, and success with a
  // value.
  Result<std::optional<std::string>> load() { return load_secret(application_, item_); }

  std::string application_;
  const std::string item_ = "provider-profile-keys";
  // Holds an ASCII marker and a Chinese one, so the round trip covers text outside ASCII and the
  // file's bytes can be searched for both.
  const std::string value_ = R"({"apiKey":"sk-secret-7f3a","runtimeApiKey":")" + chinese + R"("})";
};

TEST_F(WindowsSecretStore, AValueRoundTripsAndNeverReachesTheDiskInTheClear) {
  auto before = load();
  ASSERT_TRUE(before) << before.error();
  EXPECT_FALSE(before->has_value()) << "a missing file is nothing stored";

  ASSERT_TRUE(save(value_));
  auto loaded = load();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->value_or("(nothing)"), value_);

  const auto on_disk = read_file(item_file());
  EXPECT_EQ(on_disk.find("sk-secret-7f3a"), std::string::npos);
  EXPECT_EQ(on_disk.find(chinese), std::string::npos);

  ASSERT_TRUE(save("second"));
  EXPECT_EQ(load()->value_or("(nothing)"), "second");
  // Counts the entries of the application folder: after two saves only the item's own file may be
  // there.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(application_folder()),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file is left beside the item";

  ASSERT_TRUE(delete_secret(application_, item_));
  loaded = load();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(delete_secret(application_, item_)) << "deleting nothing is no error";
}

TEST_F(WindowsSecretStore, ADamagedOrForeignFileIsAnErrorNeverAnEmptyAnswer) {
  ASSERT_TRUE(save(value_));
  const auto sealed = read_file(item_file());
  // Makes sure the offsets used below fall inside the file: a byte 20 from the end exists, and
  // half the file is a real cut.
  ASSERT_GT(sealed.size(), 64u);
  struct Case {
    const char* what;
    std::string content;
  };
  std::string flipped = sealed;
  // Flips the lowest bit of one byte and keeps the length, so only a check of the content itself
  // can notice the damage.
  flipped[sealed.size() - 20] = static_cast<char>(flipped[sealed.size() - 20] ^ 0x01);
  for (const auto& c : std::vector<Case>{
           {"a flipped byte", flipped},
           {"cut short", sealed.substr(0, sealed.size() / 2)},
           {"the head alone", sealed.substr(0, sealed.find('\n') + 1)},
           {"empty", ""},
           {"plain text", value_},
       }) {
    write_file(item_file(), c.content);
    const auto loaded = load();
    ASSERT_FALSE(loaded) << c.what;
    // The error has to name the file, so that the user can tell which one is damaged.
    EXPECT_NE(loaded.error().find(path_text(item_file())), std::string::npos)
        << c.what << ": " << loaded.error();
  }
}

// The sealed value is bound to its item: a file moved over another item's place does not open.
TEST_F(WindowsSecretStore, AFileCopiedToAnotherItemDoesNotOpen) {
  ASSERT_TRUE(save(value_));
  const auto other = application_folder() / "other-item.protected";
  std::filesystem::copy_file(item_file(), other);
  // The copy has the right name and whole content for this item; only the item it was sealed for
  // differs. Without that binding the load would succeed.
  const auto loaded = load_secret(application_, "other-item");
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find("cannot decrypt"), std::string::npos) << loaded.error();
}

TEST_F(WindowsSecretStore, AnItemNameThatWouldLeaveTheFolderIsRefused) {
  // The item name becomes part of a file name, and Windows takes both `/` and `\` as separators.
  // Saving and loading must each refuse such a name, since either one could reach outside the
  // folder.
  for (const std::string item : {"..\\escape", "a/b", "", ".."}) {
    EXPECT_FALSE(save_secret(application_, item, "label", "v")) << item;
    EXPECT_FALSE(load_secret(application_, item)) << item;
  }
}

}  // namespace
}  // namespace vediz::platform
