// The descriptor holder: every descriptor it was given is closed exactly
// once, by whichever holder has it last, unless it was handed on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "ferngrove/support/fd.hpp"

namespace {

using ferngrove::support::UniqueFd;

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

int fresh() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesWhatItHoldsLastAndNothingHandedOn) {
  const int a = fresh(), b = fresh();
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  {
    UniqueFd first(a);
    UniqueFd second(b);
    second = std::move(first);  // b goes now, a moves along
    EXPECT_FALSE(is_open(b));
    EXPECT_TRUE(is_open(a));
    EXPECT_FALSE(first.valid());
    UniqueFd third(std::move(second));
    EXPECT_EQ(third.get(), a);
  }
  EXPECT_FALSE(is_open(a));

  const int c = fresh();
  UniqueFd kept(c);
  EXPECT_EQ(kept.release(), c);
  EXPECT_EQ(kept.close(), 0);  // holds nothing: closes nothing
  EXPECT_TRUE(is_open(c));
  UniqueFd again(c);
  EXPECT_EQ(again.close(), 0);
  EXPECT_FALSE(is_open(c));
  EXPECT_EQ(again.close(), 0);
}

}  // namespace
