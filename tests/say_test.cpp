// The program's one writer of its own lines on standard error: the prefix, names shown as text,
// a fresh line after an open progress line (once), and the trace's lines on standard error first.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "attach.h"
#include "console.h"
#include "seam/port.h"
#include "uart/uart.h"
#include "say.h"
#include "support/recording.h"
#include "text/diagnostic.h"

namespace {

std::string Said(void (*say)()) {
  testing::internal::CaptureStderr();
  say();
  return testing::internal::GetCapturedStderr();
}

TEST(Say, EachLineHasThePrefixAndShowsControlCharactersAsText) {
  struct Row {
    void (*say)();
    std::string err;
  };
  const Row rows[] = {
      {[] { Say("cannot write the trace to run.log: No space left on device"); },
       "taburner: cannot write the trace to run.log: No space left on device\n"},
      // A name that would clear the screen and fake a line of its own.
      {[] { Say("fw\x1b[2J\nFINISHED!.bin: No such file or directory"); },
       "taburner: fw\\x1B[2J\\x0AFINISHED!.bin: No such file or directory\n"},
      {[] { SayF("%ld frames, %s", 12L, "a\rb"); }, "taburner: 12 frames, a\\x0Db\n"},
      // Longer than the writer's first buffer: nothing is cut off.
      {[] { SayF("%s|", std::string(700, 'x').c_str()); }, "taburner: " + std::string(700, 'x') + "|\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(Said(row.say), row.err);
}

// A progress line ends in a carriage return: the first line after it starts with a line feed, the
// next ones do not, until standard output prints again.
TEST(Say, AfterAnOpenProgressLineTheFirstLineStartsOnAFreshOne) {
  OpenConsole();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  printf("  45%%\r");
  Say("one");
  Say("two");
  printf("  90%%\r");
  Say("three");
  printf("done\n");
  Say("four");
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  CloseConsole();
  EXPECT_EQ(out, "  45%\r  90%\rdone\n");
  EXPECT_EQ(err, "\ntaburner: one\ntaburner: two\n\ntaburner: three\ntaburner: four\n");
}

// A line said from below the program (the paced line's "device went away") is written straight
// until the program installs its writer, and then as the program's own: on a fresh line.
TEST(Say, ALineFromBelowTheProgramGoesThroughItsWriterOnceInstalled) {
  OpenConsole();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  text::InstallDiagnosticWriter(nullptr);
  printf("  45%%\r");
  text::Diagnostic("/dev/pts/\x1b" "7: the device went away (it hung up)");
  text::InstallDiagnosticWriter(Say);
  text::Diagnostic("/dev/pts/7: the device went away (it hung up)");
  text::InstallDiagnosticWriter(nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  CloseConsole();
  EXPECT_EQ(err,
            "taburner: /dev/pts/\\x1B7: the device went away (it hung up)\n"
            "\ntaburner: /dev/pts/7: the device went away (it hung up)\n");
}

// The trace onto standard error holds back a wait until it ends; a line said meanwhile comes after
// the trace's line about that wait (an AT probe unanswered), which explains it.
TEST(Say, TheTraceOnStandardErrorIsBroughtUpToDateFirst) {
  support::RecordingPort port;
  port.SetValue(0x2F8 + UART_LSR, UART_LSR_THRE | UART_LSR_TEMT);  // nothing received
  support::InstallRecording(&port);
  ASSERT_FALSE(PortAttach(0x2F8, "", false).Refused());
  testing::internal::CaptureStderr();
  ASSERT_TRUE(StartTrace(""));
  for (const char c : std::string("AT\r")) PortOut(0x2F8 + UART_TX, static_cast<unsigned char>(c));
  for (int i = 0; i < 5000; i++) PortIn(0x2F8 + UART_LSR);
  Say("the TA did not answer");
  EndTrace();
  const std::string err = testing::internal::GetCapturedStderr();
  PortDetach();
  platform::Uninstall();
  const std::size_t wait = err.find("TA>PC no reply after");
  const std::size_t said = err.find("taburner: the TA did not answer\n");
  ASSERT_NE(wait, std::string::npos) << err;
  ASSERT_NE(said, std::string::npos) << err;
  EXPECT_LT(wait, said) << err;
}

}  // namespace
