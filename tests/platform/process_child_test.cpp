// What a child started through the platform seam receives, as the child itself reports it. The
// same cases run on every platform; where the platforms differ by design the expectation says so.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "native/platform/process.h"

#ifdef _WIN32
#include <windows.h>

#include "native/platform/utf16_text.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vediz::platform {
namespace {

// The probe is built beside this test program. Under Wine the build's POSIX path of it would
// not name a Windows file, so the folder comes from the running program itself.
std::filesystem::path probe_program() {
#ifdef _WIN32
  std::wstring own(MAX_PATH, L'\0');
  own.resize(::GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size())));
  return std::filesystem::path(own).parent_path() / VEDIZ_PROCESS_PROBE_NAME;
#else
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / VEDIZ_PROCESS_PROBE_NAME;
#endif
}

ProcessSpec probe(std::vector<std::string> arguments) {
  ProcessSpec spec;
  spec.program = probe_program();
  spec.arguments = std::move(arguments);
  spec.input = InputMode::empty;
  return spec;
}

std::vector<std::string> split_at_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end = text.find('\0'); end != std::string::npos;
       start = end + 1, end = text.find('\0', start)) {
    parts.push_back(text.substr(start, end - start));
  }
  return parts;
}

class ScratchFolder {
 public:
  ScratchFolder() {
    static std::atomic<int> counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("vediz-process-" + std::to_string(process_number()) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  static unsigned long process_number() {
#ifdef _WIN32
    return ::GetCurrentProcessId();
#else
    return static_cast<unsigned long>(::getpid());
#endif
  }
  std::filesystem::path path_;
};

TEST(ChildProcess, ArgumentListsArriveUnchanged) {
  const std::vector<std::vector<std::string>> cases = {
      {"plain", "two words", "tab\there"},
      {"", "", "between empties", ""},
      {"\"", "\"quoted\"", "in\"side", "\"\"\""},
      {"trailing\\", "trailing two\\\\", "spaced trailing\\ ", "C:\\Program Files\\"},
      {"\\\"", "a\\\"b", "a\\\\\"b", "\\\\\\\"", "back\\slash only"},
      {"line\nfeed", "vertical\vtab", "semi;colon", "caret^and&amp", "%PATH%"},
      {"模型", "节点 名称", "\"引号\"\\", "C:\\用户\\数据\\"},
      {"--flag=value with space", "-", "--"},
  };
  for (const auto& arguments : cases) {
    std::vector<std::string> full = {"args"};
    full.insert(full.end(), arguments.begin(), arguments.end());
    auto run = run_and_capture(probe(full));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->status.code, 0);
    EXPECT_EQ(split_at_nul(run->stdout_bytes), arguments);
  }
}

TEST(ChildProcess, ExitCodesArriveWhole) {
  struct Case {
    std::string requested;
    std::int32_t seen;
  };
  std::vector<Case> cases = {{"0", 0}, {"3", 3}, {"255", 255}};
#ifdef _WIN32
  // Windows keeps all 32 bits; a crash code such as 0xC0000005 reads as a negative number.
  cases.push_back({"256", 256});
  cases.push_back({"70000", 70000});
  cases.push_back({"3221225477", static_cast<std::int32_t>(0xC0000005u)});
#else
  cases.push_back({"256", 0});  // POSIX keeps the low eight bits
#endif
  for (const auto& c : cases) {
    auto run = run_and_capture(probe({"exit", c.requested}));
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->status.code, c.seen) << c.requested;
    EXPECT_FALSE(run->status.signal);
  }
}

TEST(ChildProcess, WorkingDirectoryIsTheOneAsked) {
  ScratchFolder folder;
  for (const auto* name : {"plain", "with space", "名称"}) {
    const auto wanted = folder.path() / std::filesystem::path(
                                            std::u8string(reinterpret_cast<const char8_t*>(name)));
    std::filesystem::create_directories(wanted);
    auto spec = probe({"cwd"});
    spec.working_directory = wanted;
    auto run = run_and_capture(spec);
    ASSERT_TRUE(run) << run.error();
    const std::u8string reported(run->stdout_bytes.begin(), run->stdout_bytes.end());
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(reported), wanted))
        << run->stdout_bytes;
  }
}

// Far more than a pipe holds, on both outputs at once: reading one to its end before the other
// would leave the child blocked on the full one.
TEST(ChildProcess, LargeOutputOnBothStreamsIsReadWhole) {
  auto run = run_and_capture(probe({"flood", "20000"}));
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status.code, 0);
  EXPECT_EQ(run->stdout_bytes.size(), 20000u * 64u);
  EXPECT_EQ(run->stderr_bytes.size(), 20000u * 64u);
  EXPECT_EQ(run->stdout_bytes.find('e'), std::string::npos);
}

// A child that hands its own streams on: the grandchild's output reaches the same pipe.
TEST(ChildProcess, InheritedStreamsAreTheParentsOwn) {
  auto run = run_and_capture(probe({"relay", "handed", "on twice"}));
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status.code, 0) << run->stderr_bytes;
  EXPECT_EQ(split_at_nul(run->stdout_bytes), (std::vector<std::string>{"handed", "on twice"}));
}

TEST(ChildProcess, EmptyInputEndsAtOnce) {
  auto run = run_and_capture(probe({"stdin"}));
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_bytes, "0 bytes");
}

TEST(ChildProcess, DiscardedOutputGoesNowhere) {
  auto spec = probe({"args", "ignored"});
  spec.output = OutputMode::discard;
  auto child = spawn_process(spec);
  ASSERT_TRUE(child) << child.error();
  EXPECT_FALSE(child->take_stdout().is_open());
  auto status = child->wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->code, 0);
}

TEST(ChildProcess, OverridesReplaceAndAddVariables) {
  struct Case {
    std::string name;
    std::string value;
  };
  const std::vector<Case> cases = {
      {"VEDIZ_PROBE_NEW", "fresh value"},
      {"PATH", "only;this"},
      {"VEDIZ_PROBE_TEXT", "节点=值; \"quoted\""},
      {"VEDIZ_PROBE_EMPTY", ""},
  };
  for (const auto& c : cases) {
    auto spec = probe({"env", c.name});
    spec.environment_overrides = {{c.name, c.value}};
    auto run = run_and_capture(spec);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->stdout_bytes, c.value) << c.name;
  }
}

#ifdef _WIN32
// Windows names are case-blind: an override replaces the application's variable of any spelling,
// and the child's block is in the order Windows sorts it. Only the variables made here are
// checked for order: Wine appends its own after whatever block it is given.
TEST(ChildProcess, WindowsOverridesIgnoreCaseAndKeepTheBlockSorted) {
  ::SetEnvironmentVariableW(L"Vediz_Probe_Mixed", L"from the application");
  ::SetEnvironmentVariableW(L"vediz_sort_B", L"from the application");
  auto spec = probe({"env-names"});
  // Byte order would give c, C, b, a; without regard to case it is a, b, B2, c.
  spec.environment_overrides = {{"VEDIZ_PROBE_MIXED", "override"},
                                {"VEDIZ_SORT_c", "1"},
                                {"VEDIZ_Sort_b", "2"},
                                {"vediz_sort_a", "3"},
                                {"Vediz_Sort_B2", "4"}};
  auto run = run_and_capture(spec);
  ::SetEnvironmentVariableW(L"Vediz_Probe_Mixed", nullptr);
  ::SetEnvironmentVariableW(L"vediz_sort_B", nullptr);
  ASSERT_TRUE(run) << run.error();
  const auto names = split_at_nul(run->stdout_bytes);
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const auto& name) {
                            return ::CompareStringOrdinal(widen(name).c_str(), -1,
                                                          L"VEDIZ_PROBE_MIXED", -1,
                                                          TRUE) == CSTR_EQUAL;
                          }),
            1);
  EXPECT_NE(std::find(names.begin(), names.end(), "VEDIZ_PROBE_MIXED"), names.end());
  std::vector<std::string> sort_names;
  std::copy_if(names.begin(), names.end(), std::back_inserter(sort_names), [](const auto& name) {
    return ::CompareStringOrdinal(widen(name).substr(0, 11).c_str(), -1, L"VEDIZ_SORT_", -1,
                                  TRUE) == CSTR_EQUAL;
  });
  EXPECT_EQ(sort_names, (std::vector<std::string>{"vediz_sort_a", "VEDIZ_Sort_b", "Vediz_Sort_B2",
                                                  "VEDIZ_SORT_c"}));

  auto value = run_and_capture(probe({"env", "vediz_probe_mixed"}));
  ASSERT_TRUE(value);
  EXPECT_EQ(value->stdout_bytes, "<unset>");
}
#endif

// A handle the application made inheritable, for whatever reason, must still not reach the
// child: the agent outlives the application and would keep it open.
TEST(ChildProcess, OnlyTheStandardStreamsAreInherited) {
#ifdef _WIN32
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inheritable, 0));
  const std::string stray = std::to_string(reinterpret_cast<std::uintptr_t>(write_end));
#else
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);  // no close-on-exec, on purpose
  const std::string stray = std::to_string(ends[1]);
#endif
  for (const auto input : {InputMode::empty, InputMode::inherit}) {
    auto spec = probe({"write-handle", stray});
    spec.input = input;
    auto run = run_and_capture(spec);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->stdout_bytes, "refused") << "handle " << stray;
  }
#ifndef _WIN32
  // The same probe does reach a stream it was given.
  auto control = run_and_capture(probe({"write-handle", "1"}));
  ASSERT_TRUE(control) << control.error();
  EXPECT_EQ(control->stdout_bytes, "xwritten");
#endif
#ifdef _WIN32
  ::CloseHandle(read_end);
  ::CloseHandle(write_end);
#else
  ::close(ends[0]);
  ::close(ends[1]);
#endif
}

// The node name falls back on the system's "hostname" program, named bare and found on PATH.
TEST(ChildProcess, BareProgramNamesAreFoundOnThePath) {
  std::vector<std::string> names = {"hostname"};
#ifdef _WIN32
  names.push_back("HOSTNAME.EXE");
#endif
  for (const auto& name : names) {
    ProcessSpec spec;
    spec.program = name;
    spec.input = InputMode::empty;
    auto run = run_and_capture(spec);
    ASSERT_TRUE(run) << name << ": " << run.error();
    EXPECT_EQ(run->status.code, 0) << name;
    EXPECT_FALSE(run->stdout_bytes.empty()) << name;
  }
}

#ifdef _WIN32
// Windows' own search would try the current folder first, where anyone who can write there could
// plant a program of the looked-up name.
TEST(ChildProcess, WindowsLookupSkipsTheCurrentFolder) {
  ScratchFolder folder;
  std::filesystem::copy_file(probe_program(), folder.path() / "vediz-planted.exe");
  const auto own_folder = std::filesystem::current_path();
  std::wstring path(32767, L'\0');
  path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
  ::SetEnvironmentVariableW(L"PATH", (path + L";.;\"\"").c_str());
  std::filesystem::current_path(folder.path());
  auto spec = probe({"exit", "0"});
  spec.program = "vediz-planted";
  auto child = spawn_process(spec);
  std::filesystem::current_path(own_folder);
  ::SetEnvironmentVariableW(L"PATH", path.c_str());
  EXPECT_FALSE(child) << "started the program planted in the current folder";
}

// Task Scheduler, launchers and remote tools start programs in a job that ends its members when
// it closes, and a child joins its parent's job. The probe joins such a job of its own, starts a
// sleeper meant to outlive it and closes the job; the sleeper survives wherever the job lets it
// leave, and says it is held where it cannot.
TEST(ChildProcess, OutlivingChildrenLeaveTheApplicationsJobWhereItAllows) {
  struct Case {
    std::string limits;
    bool survives;
  };
  for (const auto& [limits, survives] :
       std::vector<Case>{{"kill", false}, {"kill-breakaway", true}, {"kill-silent", true}}) {
    auto run = run_and_capture(probe({"in-job", limits}));
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->stderr_bytes, "") << limits;
    unsigned long pid = 0;
    char placement[8] = {};
    ASSERT_EQ(std::sscanf(run->stdout_bytes.c_str(), "%lu %7s", &pid, placement), 2)
        << limits << ": " << run->stdout_bytes;
    EXPECT_EQ(std::string(placement), survives ? "free" : "held") << limits;

    const HANDLE sleeper =
        ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (survives) {
      ASSERT_NE(sleeper, nullptr) << limits << ": the sleeper ended with the job";
      EXPECT_EQ(::WaitForSingleObject(sleeper, 500), static_cast<DWORD>(WAIT_TIMEOUT))
          << limits << ": the sleeper ended with the job";
    } else if (sleeper != nullptr) {
      EXPECT_EQ(::WaitForSingleObject(sleeper, 10000), static_cast<DWORD>(WAIT_OBJECT_0))
          << limits << ": the sleeper outlived a job it could not leave";
    }
    if (sleeper != nullptr) {
      ::TerminateProcess(sleeper, 1);
      ::CloseHandle(sleeper);
    }
  }
}
#endif

TEST(ChildProcess, StartFailuresAreErrors) {
  ScratchFolder folder;
  std::vector<ProcessSpec> failing;
  failing.push_back(probe({}));
  failing.back().program = folder.path() / "absent-program";
  failing.push_back(probe({}));
  failing.back().program = "vediz-no-such-program-anywhere";
  failing.push_back(probe({"cwd"}));
  failing.back().working_directory = folder.path() / "absent";
  for (const auto& spec : failing) {
    auto child = spawn_process(spec);
    ASSERT_FALSE(child) << spec.program;
    EXPECT_NE(child.error().find("(os error "), std::string::npos) << child.error();
  }
}

}  // namespace
}  // namespace vediz::platform
