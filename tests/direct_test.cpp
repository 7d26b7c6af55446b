// Direct port I/O where the kernel refuses I/O permission: one line on standard error says why, the
// bus then reads as empty, and the presence test reports the missing UART with its own message.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <string>

#include "seam/direct.h"
#include "seam/port.h"
#include "serial.h"
#include "settings.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

namespace {

// A machine that grants port I/O would let the test reach a real UART: it is skipped there.
bool PortIoGranted(unsigned short base) {
#if defined(__x86_64__) || defined(__i386__)
  if (ioperm(base, 8, 1) != 0) return false;
  ioperm(base, 8, 0);
  return true;
#else
  (void)base;
  return false;
#endif
}

TEST(DirectPortIo, RefusedPermissionIsExplainedAndTheUartIsReportedMissing) {
  if (PortIoGranted(0x2F8)) GTEST_SKIP() << "this machine grants port I/O; no UART is touched";
  platform::Uninstall();
  ResetSettings();
  comport = 0x2F8;
  comnum = 2;
  portio = TRUE;

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int opened = OpenComP();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(opened, FALSE);
  EXPECT_EQ(out, "No UART present at COM2!\n\n");
  ASSERT_EQ(err.rfind("taburner: COM2 (I/O 0x2F8): ", 0), 0u) << err;  // the port that was tried
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
#if !defined(__x86_64__) && !defined(__i386__)
  EXPECT_NE(err.find("direct port I/O (-PORTIO) is available on x86 only"), std::string::npos) << err;
#endif
  // Every read of the refused port gives 0xFF, as an empty bus does.
  for (unsigned offset = 0; offset < 8; offset++) EXPECT_EQ(PortIn(static_cast<unsigned short>(0x2F8 + offset)), 0xFF);
  PortDetach();
  portio = FALSE;
}

TEST(DirectPortIo, WithAPathGivenTooTheMessagesNameThePortThatWasTried) {
  if (PortIoGranted(0x2E0)) GTEST_SKIP() << "this machine grants port I/O; no UART is touched";
  platform::Uninstall();
  const struct {
    unsigned short base;
    short com;
    const char* out;
    const char* err;
  } cases[] = {
      {0x2F8, 2, "No UART present at COM2!\n\n", "taburner: COM2 (I/O 0x2F8): "},
      {0x2E0, 0, "No UART present at COM0!\n\n", "taburner: I/O 0x2E0: "},
  };
  for (const auto& c : cases) {
    ResetSettings();
    comport = c.base;
    comnum = c.com;
    std::snprintf(ttydevice, sizeof ttydevice, "%s", "/dev/ttyUSB7");  // named, but not used
    portio = TRUE;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(OpenComP(), FALSE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind(c.err, 0), 0u) << err;
    EXPECT_EQ(err.find("ttyUSB7"), std::string::npos) << err;
    PortDetach();
  }
  ttydevice[0] = '\0';
  portio = FALSE;
}

// The pacing of port I/O after the process was held up: the break or the wait that follows a hold-up
// keeps its whole length in wall time, since the count that fell behind is forgiven at the change
// on the line (or, in a wait, once it is more than 50 ms behind), instead of running unpaced until
// it has caught up.
TEST(DirectPortIo, AfterAHoldUpABreakOrAWaitKeepsItsWholeLength) {
  using Clock = std::chrono::steady_clock;
  const struct {
    const char* name;
    int held_ms;        // the hold-up before it
    bool line_change;   // it begins with a change on the line (a break, a character)
    long accesses;      // its length in accesses (microseconds)
    double at_least_ms;
  } cases[] = {
      {"a break, no hold-up", 0, true, 7500, 7.5},
      {"a break after a 30 ms hold-up", 30, true, 7500, 7.5},
      {"a break after a 560 ms hold-up", 560, true, 7500, 7.5},
      {"a reply window after a 30 ms hold-up and a character", 30, true, 200000, 200},
      {"a wait after a 560 ms hold-up", 560, false, 100000, 50},  // at most 50 ms forgiven late
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::AccessPacer pacer;
    pacer.Start();
    for (int i = 0; i < 1000; ++i) pacer.Access(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(c.held_ms));
    const Clock::time_point begin = Clock::now();
    pacer.Access(c.line_change);
    for (long i = 1; i < c.accesses; ++i) pacer.Access(false);
    pacer.Access(c.line_change);  // the break ends
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    EXPECT_GE(ms, c.at_least_ms);
    EXPECT_LT(ms, c.at_least_ms + 100) << "paced far too slowly";
  }
}

}  // namespace
