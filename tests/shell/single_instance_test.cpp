// The single-instance rule against the real lock file and socket, with the lock call made to
// fail on cue and close made to leave errno behind, as close may.

#include "native/shell/single_instance.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>

#include "tests/support/temp_folder.h"

namespace {

// Zero leaves the calls below as they are; any other value is the errno to produce. They are
// atomic because the replaced calls can run on whichever thread the instance serves from.
std::atomic<int> flock_failure{0};
std::atomic<int> errno_left_by_close{0};

}  // namespace

// Stand-ins for the C library's calls, preferred by the linker for the whole test program.
extern "C" int flock(int fd, int operation) noexcept {
  if (const int failure = flock_failure.load(); failure != 0) {
    errno = failure;
    return -1;
  }
  // Goes straight to the kernel, as calling flock here would call this function again.
  return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

extern "C" int close(int fd) {
  const long result = ::syscall(SYS_close, fd);
  // Only a successful close has its errno overwritten; a real failure keeps its own.
  if (const int left = errno_left_by_close.load(); left != 0 && result == 0) {
    errno = left;
  }
  return static_cast<int>(result);
}

namespace vediz::shell {
namespace {

class SingleInstanceLock : public ::testing::Test {
 protected:
  // Runs even when an assertion ends a test early, so a forced failure can't leak into the next
  // test. The body runs before the members are destroyed, so the temporary folder is removed with
  // ordinary calls.
  ~SingleInstanceLock() override {
    flock_failure = 0;
    errno_left_by_close = 0;
  }

  std::filesystem::path instance() const { return folder.path() / "instance"; }

  testing::TempFolder folder;
};

TEST_F(SingleInstanceLock, ALockFailureIsReportedAsSuchWhateverCloseLeavesInErrno) {
  flock_failure = ENOLCK;
  // EWOULDBLOCK is how flock reports a lock held elsewhere. If errno were read only after close,
  // this failure would pass for a running instance and the start would be handed over to nobody.
  errno_left_by_close = EWOULDBLOCK;
  auto claimed = SingleInstance::claim(instance(), {{"quillon"}, "/"});
  ASSERT_FALSE(claimed);
  EXPECT_EQ(claimed.error(), "cannot lock " + (instance() / "instance.lock").string() +
                                 ": No locks available (os error 37)");
}

TEST_F(SingleInstanceLock, ALockHeldElsewhereHandsTheStartOverWhateverCloseLeavesInErrno) {
  auto first = SingleInstance::claim(instance(), {{"quillon"}, "/"});
  ASSERT_TRUE(first) << first.error();
  auto& running = std::get<std::unique_ptr<SingleInstance>>(*first);
  std::promise<LaterStart> received;
  // A promise takes one value, so this callback expects exactly one start.
  running->serve([&received](LaterStart start) { received.set_value(std::move(start)); });

  // Set only after the first claim. Here the lock is really held, and an errno read after close
  // would turn that into an error.
  errno_left_by_close = EBADF;
  // flock locks belong to the open file, not the process, so a second claim in the same process
  // still finds the lock taken.
  auto second = SingleInstance::claim(instance(), {{"quillon", "--again"}, "/work"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<SingleInstance::HandedOver>(*second));
  const auto start = received.get_future().get();
  EXPECT_EQ(start.arguments, (std::vector<std::string>{"quillon", "--again"}));
  EXPECT_EQ(start.working_directory, "/work");
}

TEST_F(SingleInstanceLock, AMalformedHandoverOnTheSocketIsIgnored) {
  auto first = SingleInstance::claim(instance(), {{"quillon"}, "/"});
  ASSERT_TRUE(first) << first.error();
  std::promise<LaterStart> received;
  std::get<std::unique_ptr<SingleInstance>>(*first)->serve(
      [&received](LaterStart start) { received.set_value(std::move(start)); });

  // Anyone who can reach the socket may write anything to it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const auto path = (instance() / "instance.sock").string();
  // The address was zeroed, so a NUL follows the path as long as the path is shorter than
  // sun_path.
  std::memcpy(address.sun_path, path.c_str(), path.size());
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // The explicit length keeps the bytes after the NUL: 11 before it, the NUL itself and 6 after
  // make 18.
  const std::string garbage("not a start\0at all", 18);
  ASSERT_EQ(::write(fd, garbage.data(), garbage.size()), static_cast<ssize_t>(garbage.size()));
  ::close(fd);

  // A proper start sent after the garbage must be the first to reach the callback, which shows
  // that the instance dropped the bad one and went on serving.
  auto second = SingleInstance::claim(instance(), {{"quillon", "--again"}, "/work"});
  ASSERT_TRUE(second) << second.error();
  const auto start = received.get_future().get();
  EXPECT_EQ(start.arguments, (std::vector<std::string>{"quillon", "--again"}));
}

}  // namespace
}  // namespace vediz::shell
