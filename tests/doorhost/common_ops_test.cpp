// The door's C-library operations: 16-bit atoi, the generator's range, the bounded sprintf,
// strncat's count and the clock's broken-down second.

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <set>

#include "doorhost/host/host_ops.h"

namespace {

TEST(DoorhostCommonOps, AtoiReadsLeadingDigitsIntoSixteenBits) {
  struct Case {
    const char* text;
    int16_t value;
  };
  const Case cases[] = {
      {"", 0},
      {"12", 12},
      {"-5", -5},
      {"+7", 7},
      {"  42x", 42},
      {"abc", 0},
      {"-", 0},
      {"00012", 12},
      {"32767", 32767},
      {"32768", 32767},
      {"99999", 32767},
      {"-32768", -32768},
      {"-32769", -32768},
      {"123456789012345678901234567890", 32767},
      {"1 2", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(host_ops::atoi_op(c.text), c.value) << c.text;
}

TEST(DoorhostCommonOps, RandIsNeverNegativeAndVaries) {
  host_ops::start_rand(12345);
  std::set<int16_t> seen;
  for (int i = 0; i < 20000; ++i) {
    int16_t value = host_ops::rand_op();
    ASSERT_GE(value, 0);
    seen.insert(value);
  }
  EXPECT_GT(seen.size(), 10000u);
  // The door takes results modulo 3 to choose its leaving wipe: all three must come up.
  int counts[3] = {};
  for (int i = 0; i < 300; ++i) ++counts[host_ops::rand_op() % 3];
  for (int count : counts) EXPECT_GT(count, 50);
  host_ops::start_rand(7);
  int16_t first = host_ops::rand_op();
  host_ops::start_rand(7);
  EXPECT_EQ(host_ops::rand_op(), first);
}

TEST(DoorhostCommonOps, SprintfStopsAtTheHostLimit) {
  char buffer[host_ops::sprintf_limit + 64];
  std::memset(buffer, 'Z', sizeof buffer);
  EXPECT_EQ(host_ops::sprintf_op(buffer, "\x1b[%d;%dH", 23, 7), 7);
  EXPECT_STREQ(buffer, "\x1b[23;7H");

  std::memset(buffer, 'Z', sizeof buffer);
  std::string long_text(1000, 'a');
  EXPECT_EQ(host_ops::sprintf_op(buffer, "%s", long_text.c_str()), host_ops::sprintf_limit - 1);
  EXPECT_EQ(std::strlen(buffer), static_cast<size_t>(host_ops::sprintf_limit - 1));
  EXPECT_EQ(buffer[host_ops::sprintf_limit], 'Z') << "nothing written past the limit";
}

TEST(DoorhostCommonOps, StringsFollowC) {
  char buffer[16];
  host_ops::strcpy_op(buffer, "ab");
  host_ops::strncat_op(buffer, "cdef", 1);
  EXPECT_STREQ(buffer, "abc");
  host_ops::strncat_op(buffer, "", 1);
  EXPECT_STREQ(buffer, "abc");
  host_ops::strcat_op(buffer, "\\ZVK");
  EXPECT_STREQ(buffer, "abc\\ZVK");
  EXPECT_EQ(host_ops::strlen_op(buffer), 7);
  EXPECT_EQ(host_ops::strlen_op(""), 0);
}

TEST(DoorhostCommonOps, LocaltimeGivesTheSecondOfTheGivenTime) {
  int32_t stored = 0;
  int32_t now = host_ops::time_op(&stored);
  EXPECT_EQ(now, stored);
  EXPECT_EQ(host_ops::time_op(nullptr) - now <= 2, true);
  std::time_t when = static_cast<uint32_t>(now);
  std::tm expected{};
  localtime_r(&when, &expected);
  host_tm* parts = host_ops::localtime_op(&now);
  ASSERT_NE(parts, nullptr);
  EXPECT_EQ(parts->second, expected.tm_sec > 59 ? 59 : expected.tm_sec);
  EXPECT_EQ(parts->minute, expected.tm_min);
  // A time past 2038 still converts: the door's 32 bits are read as unsigned.
  int32_t late = static_cast<int32_t>(static_cast<uint32_t>(3'000'000'000u));
  parts = host_ops::localtime_op(&late);
  EXPECT_GE(parts->year, 138);
  EXPECT_GE(parts->second, 0);
  EXPECT_LE(parts->second, 59);
}

}  // namespace
