// A recording's time text: local time to the millisecond with its offset.
#include "record_row.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Checks RecordClock's Format against fixed Unix times in milliseconds, by exact text and by
// returned length. The table rows run in a UTC zone that the fixture sets, while the separate test
// sets a zone of its own and also passes a buffer too short for the text.
struct TimeCase {
  const char *name;
  long long unixMs;
  const char *text;
};

void PrintTo(const TimeCase &c, std::ostream *out) { *out << c.name; }

class RecordClockText : public testing::TestWithParam<TimeCase> {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // setenv only changes the environment; tzset makes the C library take the zone over, so both
    // come before the clock is built.
    tzset();
  }
};

TEST_P(RecordClockText, IsTheSecondThePaddedMillisecondsAndTheOffset) {
  RecordClock clock;
  char text[48];
  // The second's text is kept: a second time in the same second comes out alike.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(clock.Format(GetParam().unixMs, text, sizeof text),
              static_cast<int>(std::string(GetParam().text).size()));
    EXPECT_STREQ(text, GetParam().text);
  }
}

// The row at -1 needs rounding down, not towards zero: -1 ms is second -1 plus 999 ms, hence
// 23:59:59.999 of the day before.
INSTANTIATE_TEST_SUITE_P(
    Times, RecordClockText,
    testing::Values(TimeCase{"Epoch", 0, "1970-01-01T00:00:00.000+00:00"},
                    TimeCase{"FiveMillis", 1767225600005, "2026-01-01T00:00:00.005+00:00"},
                    TimeCase{"LastMilli", 1767225659999, "2026-01-01T00:00:59.999+00:00"},
                    TimeCase{"TensOfMillis", 1767225600042, "2026-01-01T00:00:00.042+00:00"},
                    TimeCase{"BeforeTheEpoch", -1, "1969-12-31T23:59:59.999+00:00"}),
    [](const testing::TestParamInfo<TimeCase> &info) { return std::string(info.param.name); });

TEST(RecordClockText, AnOffsetIsHoursColonMinutesAndAShortBufferIsCutNotOverrun) {
  // POSIX counts TZ offsets westward, so the minus sign means ahead of UTC: midnight UTC reads
  // 05:30 with +05:30.
  setenv("TZ", "XYZ-05:30", 1);
  tzset();
  RecordClock clock;
  char text[48];
  EXPECT_EQ(clock.Format(1767225600123, text, sizeof text), 29);
  EXPECT_STREQ(text, "2026-01-01T05:30:00.123+05:30");
  // Room for the ten characters of the date and the terminating zero.
  char small[11];
  EXPECT_EQ(clock.Format(1767225600123, small, sizeof small), 29);  // the whole length, as snprintf
  EXPECT_STREQ(small, "2026-01-01");
}

}  // namespace
