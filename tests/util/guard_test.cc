// The C boundary: what a throw becomes.
#include <errno.h>
#include <unistd.h>

#include <new>

#include <gtest/gtest.h>

#include "util/errno_keeper.h"
#include "util/guard.h"
#include "util/status.h"

namespace {

using namespace zel::util;

// It returns int so that a lambda returning its call has the same type as the int answers below.
int throws() { throw std::bad_alloc(); }

TEST(GuardTest, EachFormAnswersItsFailureWithItsErrno) {
  // errno goes back to 0 before each form, so a value left by the previous one cannot satisfy the
  // next check.
  errno = 0;
  EXPECT_EQ(answer_or(-1, [] { return throws(); }), -1);
  EXPECT_EQ(errno, ENOMEM);
  errno = 0;
  EXPECT_EQ(guard(-2, EIO, [] { return throws(); }), -2);
  EXPECT_EQ(errno, EIO);
  errno = 0;
  EXPECT_EQ(guard_code([] { return throws(); }), ENOMEM);
  EXPECT_EQ(errno, ENOMEM);
  errno = 0;
  int undone = 0;
  EXPECT_EQ(guard_or(
                [&] {
                  // Copying errno inside the handler shows that ENOMEM is already set when the
                  // handler starts.
                  undone = errno;
                  return -3;
                },
                [] { return throws(); }),
            -3);
  EXPECT_EQ(undone, ENOMEM);
  errno = 0;
  guard_void(EAGAIN, [] { throws(); });
  EXPECT_EQ(errno, EAGAIN);
}

// The body sets EPERM and returns 7, and both must reach the caller unchanged.
TEST(GuardTest, AnswersAndErrnoOfABodyThatDoesNotThrowPassThrough) {
  errno = 0;
  EXPECT_EQ(answer_or(-1, [] {
              errno = EPERM;
              return 7;
            }),
            7);
  EXPECT_EQ(errno, EPERM);
  const char* text = answer_or("", [] { return "body"; });
  EXPECT_STREQ(text, "body");
}

TEST(StatusTest, CResultFollowsTheCConvention) {
  errno = 0;
  EXPECT_EQ(c_result(0), 0);
  EXPECT_EQ(errno, 0);
  // A status holding an error becomes -1 with its code in errno.
  EXPECT_EQ(c_result(Status(ENOENT)), -1);
  EXPECT_EQ(errno, ENOENT);
  errno = EBADF;
  EXPECT_EQ(Status::last_error().error(), EBADF);
}

TEST(ErrnoKeeperTest, CleanUpLeavesTheCallersErrno) {
  errno = ENOSPC;
  {
    ErrnoKeeper keep;
    // The failing close overwrites errno, and the keeper puts ENOSPC back when the block ends, so
    // the check stands after the brace.
    close(-1);  // EBADF
  }
  EXPECT_EQ(errno, ENOSPC);
}

}  // namespace
