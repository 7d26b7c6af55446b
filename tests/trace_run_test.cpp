// The line trace (-LOG) of whole runs on the simulated TA, checked line by line against what the
// simulator's own log says crossed the line: the typical run, a recovery, garbled, short and
// missing replies, and a rate step-down while profiling. The two are written by different code
// from different ends (the trace from the program's register accesses, the log from the line), so a
// fault in either shows as a difference.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "simulation.h"
#include "support/image_files.h"
#include "support/sim_cases.h"

namespace {

using support::Data;
using support::Override;
using support::OverrideAt;

// One event in the words both sides are brought to, with its time in microseconds.
struct Event {
  std::string what;
  std::uint64_t at_us = 0;
  std::uint64_t until_us = 0;  // the simulator's end of the event (the last bit on the line)
};

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string s;
  char buf[4];
  for (std::size_t i = 0; i < bytes.size(); i++) {
    std::snprintf(buf, sizeof buf, "%s%02X", i == 0 ? "" : " ", bytes[i]);
    s += buf;
  }
  return s;
}

// Undoes the trace's escapes in a quoted text.
std::string Unquote(const std::string& q) {
  std::string s;
  for (std::size_t i = 1; i + 1 < q.size(); i++) {
    if (q[i] != '\\') {
      s += q[i];
      continue;
    }
    const char c = q[++i];
    if (c == 'r') s += '\r';
    else if (c == 'n') s += '\n';
    else if (c == 't') s += '\t';
    else if (c == 'x') {
      s += static_cast<char>(std::stoi(q.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      s += c;
    }
  }
  return s;
}

// The trace's lines, with the words that only the trace has (the check byte, the resend mark, the
// length of a wait, the divisor) taken out.
std::vector<Event> TraceEvents(const std::string& path) {
  std::ifstream in(path);
  std::vector<Event> events;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string stamp, side;
    words >> stamp >> side;
    std::string rest;
    std::getline(words, rest);
    rest = rest.substr(rest.find_first_not_of(' '));
    Event e;
    const std::size_t dot = stamp.find('.');
    e.at_us = std::stoull(stamp.substr(0, dot)) * 1000000 + std::stoull(stamp.substr(dot + 1));
    if (rest.rfind("frame ", 0) == 0) {
      const std::size_t check = rest.find(" check 0x");
      const bool ok = rest.compare(check + 11, 3, " ok") == 0;
      e.what = side + " " + rest.substr(0, check) + (ok ? " ok" : " BAD");
    } else if (rest.rfind("short reply after ", 0) == 0) {
      e.what = side + " short reply: " + rest.substr(rest.find(": ") + 2);
    } else if (rest.rfind("no reply after ", 0) == 0) {
      e.what = side + " no reply";
    } else if (rest.rfind("rate ", 0) == 0) {
      e.what = side + " " + rest.substr(0, rest.find(" ("));
    } else if (rest.rfind("break ", 0) == 0) {
      e.what = side + " break";
    } else if (rest.rfind("text ", 0) == 0) {
      e.what = side + " text " + Unquote(rest.substr(5));
    } else if (side == "PC" && rest.rfind("port ", 0) == 0) {
      continue;  // the port itself: nothing crossed the line
    } else {
      e.what = side + " " + rest;
    }
    events.push_back(e);
  }
  return events;
}

// The simulator's log in the same words. A frame that got no reply before the PC went on shows as
// "no reply", as the program saw it.
std::vector<Event> LogEvents(const sim::Log& log) {
  std::vector<Event> events;
  bool awaiting = false;  // a frame went out and nothing came back yet
  const auto pc_acts = [&](const sim::Entry& e) {
    if (awaiting) events.push_back({"TA>PC no reply", e.start_ns / 1000, e.start_ns / 1000});
    awaiting = false;
  };
  for (const sim::Entry& e : log.entries()) {
    Event ev{"", e.start_ns / 1000, e.end_ns / 1000};
    char buf[128];
    switch (e.kind) {
      case sim::EntryKind::kFrame:
        pc_acts(e);
        std::snprintf(buf, sizeof buf, "PC>TA frame '%c' seq %u len %u", e.code, e.sequence, e.length);
        ev.what = buf;
        if (e.has_block) {
          std::snprintf(buf, sizeof buf, " Location 0x%08X Length %u", e.location, e.block_length);
          ev.what += buf;
        } else if (e.code == 'B' && e.data.size() > 5) {
          ev.what += " rate index " + std::to_string(e.data[5]);
        }
        ev.what += e.checksum_ok ? " ok" : " BAD";
        awaiting = true;
        break;
      case sim::EntryKind::kReply: {
        awaiting = false;
        const std::vector<std::uint8_t>& b = e.data;
        const bool coded = b.size() == 4 && b[3] == 0 && (b[0] == 'K' || b[0] == 'S' || b[0] == 'E' || b[0] == 'U');
        if (coded) {
          std::snprintf(buf, sizeof buf, "TA>PC reply '%c' seq %u", b[0], b[1] << 8 | b[2]);
          ev.what = buf;
        } else {
          ev.what = std::string(b.size() < 4 ? "TA>PC short reply: " : "TA>PC garbled reply ") + Hex(b);
        }
        break;
      }
      case sim::EntryKind::kRate:
        if (e.from != sim::End::kPc) continue;
        pc_acts(e);
        ev.what = "PC rate " + std::to_string(sim::BitsPerSecond(e.rate_index)) + " bit/s";
        break;
      case sim::EntryKind::kBreak:
        pc_acts(e);
        ev.what = "PC>TA break";
        break;
      case sim::EntryKind::kModem:
        pc_acts(e);
        ev.what = std::string("PC>TA DTR ") + (e.dtr ? "on" : "off") + " RTS " + (e.rts ? "on" : "off");
        break;
      case sim::EntryKind::kAtText:
        if (e.from == sim::End::kPc) pc_acts(e);
        ev.what = std::string(e.from == sim::End::kPc ? "PC>TA" : "TA>PC") + " text " + e.text;
        break;
      default:
        continue;  // what the TA did of itself, and line faults: not seen by the program as such
    }
    events.push_back(ev);
  }
  return events;
}

class TraceRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(files.Make("trace_run"));
    support::Bytes bytes = support::Header();
    for (const std::uint8_t b : Data(2500)) bytes.push_back(b);
    image = files.Write("image.bin", bytes);
    trace = files.Path("trace.log");
  }

  // Runs the program with -LOG on the simulated TA and compares the trace with the log, event by
  // event: the same events in the same order; the PC's own at the very microsecond, what the TA
  // sent read while or after it arrived. Returns the trace's events for further checks.
  std::vector<Event> RunAndCompare(sim::SimOptions options, std::vector<std::string> args, int expected_status) {
    sim::Simulation s(options);
    s.Install();
    args.insert(args.begin(), "-LOG" + trace);
    args.push_back(image);
    testing::internal::CaptureStdout();
    const int status = s.Run(args);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, expected_status);

    const std::vector<Event> traced = TraceEvents(trace);
    const std::vector<Event> logged = LogEvents(s.log());
    for (std::size_t i = 0; i < traced.size() && i < logged.size(); i++) {
      SCOPED_TRACE("event " + std::to_string(i));
      EXPECT_EQ(traced[i].what, logged[i].what);
      if (traced[i].what != logged[i].what) break;  // one difference shifts every event after it
      if (traced[i].what.rfind("TA>PC", 0) == 0 && traced[i].what != "TA>PC no reply") {
        EXPECT_GE(traced[i].at_us, logged[i].at_us) << traced[i].what;
        EXPECT_LE(traced[i].at_us, logged[i].until_us) << traced[i].what;
      } else if (traced[i].what != "TA>PC no reply") {
        EXPECT_EQ(traced[i].at_us, logged[i].at_us) << traced[i].what;
      }
    }
    EXPECT_EQ(traced.size(), logged.size());
    return traced;
  }

  static std::size_t Count(const std::vector<Event>& events, const std::string& what) {
    std::size_t n = 0;
    for (const Event& e : events) n += e.what.rfind(what, 0) == 0 ? 1 : 0;
    return n;
  }

  support::ImageFiles files;
  std::string image, trace;
};

TEST_F(TraceRun, TheTypicalRunFromTheAtDialogueToTheReboot) {
  const auto events = RunAndCompare({}, {"-COM2"}, 0);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].what, "PC>TA DTR on RTS on");
  EXPECT_EQ(events[1].what, "PC rate 19200 bit/s");
  EXPECT_EQ(events[2].what, "PC>TA text AT\r");
  EXPECT_EQ(Count(events, "PC>TA frame 'T'"), 6u);
  EXPECT_EQ(Count(events, "PC>TA frame 'D'"), 3u);
  EXPECT_EQ(events.back().what, "TA>PC reply 'K' seq 13");  // H, B, H, six T, three D, R
}

TEST_F(TraceRun, ARefusedBlockAndTheRecoveryThatFollows) {
  sim::SimOptions o;
  o.ta.overrides.push_back(OverrideAt(sim::ReplyAction::kE, 'D', 1024, 1));
  const auto events = RunAndCompare(o, {"-COM2"}, 0);
  EXPECT_EQ(Count(events, "TA>PC reply 'E'"), 1u);
  EXPECT_EQ(Count(events, "PC>TA break"), 1u);
  EXPECT_EQ(Count(events, "PC rate 300 bit/s"), 1u);
}

TEST_F(TraceRun, GarbledShortAndMissingRepliesAreTheBytesThatCame) {
  sim::SimOptions o;
  o.ta.start_in_recovery = true;
  o.ta.overrides.push_back(OverrideAt(sim::ReplyAction::kGarbled, 'D', 0, 1));
  o.ta.overrides.push_back(OverrideAt(sim::ReplyAction::kShort, 'D', 1024, 1));
  o.ta.overrides.push_back(OverrideAt(sim::ReplyAction::kSilence, 'D', 2048, 1));
  const auto events = RunAndCompare(o, {"-COM2", "-R"}, 0);
  EXPECT_EQ(Count(events, "TA>PC garbled reply"), 1u);
  EXPECT_EQ(Count(events, "TA>PC short reply"), 1u);
  EXPECT_EQ(Count(events, "TA>PC no reply"), 1u);
}

TEST_F(TraceRun, ProfilingStepsDownWhenTheTestBlocksFailAtTheTopRate) {
  sim::SimOptions o;
  o.ta.start_in_recovery = true;
  o.ta.overrides.push_back(Override(sim::ReplyAction::kS, 'T', 10));
  const auto events = RunAndCompare(o, {"-COM2", "-R"}, 0);
  EXPECT_EQ(Count(events, "PC rate 115200 bit/s"), 1u);
  EXPECT_EQ(Count(events, "PC rate 57600 bit/s"), 1u);
  EXPECT_EQ(Count(events, "TA>PC reply 'S'"), 5u);  // one 'T' asked again five times
}

TEST_F(TraceRun, WithoutAPathTheTraceGoesToStandardError) {
  sim::SimOptions o;
  o.ta.start_in_recovery = true;
  sim::Simulation s(o);
  s.Install();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(s.Run({"-COM2", "-R", "-LOG", image}), 0);
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("PC>TA frame 'R' seq "), std::string::npos) << err.substr(0, 400);
  EXPECT_EQ(err.find("text \"AT"), std::string::npos);  // -R: no AT dialogue
}

TEST_F(TraceRun, ATraceFileThatCannotBeWrittenIsRefusedBeforeTheTaIsTouched) {
  sim::SimOptions o;
  o.ta.start_in_recovery = true;
  sim::Simulation s(o);
  s.Install();
  const std::string bad = files.Path("no/such/dir/trace.log");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(s.Run({"-COM2", "-R", "-LOG" + bad, image}), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "taburner: cannot write the trace file " + bad + ": No such file or directory\n");
  EXPECT_TRUE(s.log().entries().empty()) << s.log().Text();
}

}  // namespace
