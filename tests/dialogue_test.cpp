// The AT dialogue against the simulated TA in command mode: the probes and their pauses and budgets,
// the single DTR drop, the V.120 check and change, the switch into FLASH download mode, and the
// first packet with the recovery behind it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "atcmd.h"
#include "image.h"
#include "support/image_files.h"
#include "support/sim_cases.h"
#include "support/sim_session.h"

namespace {

using sim::ReplyAction;
using sim::ReplyOverride;
using support::Override;
using support::Ms;

class Dialogue : public support::SimSession {
 protected:
  struct Probe {
    std::uint64_t a_ns, t_ns;  // start bits of its 'A' and its 'T'
  };

  // Every "AT\r" the PC sent (whether or not the TA listened).
  std::vector<Probe> Probes() const {
    std::vector<Probe> out;
    const auto& t = tap->sent;
    for (std::size_t i = 0; i + 2 < t.size(); i++) {
      if (t[i].byte == 'A' && t[i + 1].byte == 'T' && t[i + 2].byte == '\r') out.push_back({t[i].at_ns, t[i + 1].at_ns});
    }
    return out;
  }

  // The PC's DTR and RTS changes after the port was opened.
  std::vector<sim::Entry> ModemChanges() const {
    std::vector<sim::Entry> out = s->log().Of(sim::EntryKind::kModem);
    if (!out.empty()) out.erase(out.begin());  // the port's opening
    return out;
  }

  // Everything the PC sent, as text.
  std::string SentText() const {
    std::string out;
    for (const auto& c : tap->sent) out += static_cast<char>(c.byte);
    return out;
  }

  // The index in the tap just past the end of `text`'s first occurrence; frames follow from there.
  std::size_t After(const std::string& text) const {
    const std::size_t at = SentText().find(text);
    EXPECT_NE(at, std::string::npos) << text;
    return at == std::string::npos ? tap->sent.size() : at + text.size();
  }
};

// --- AutoBaud ---

TEST_F(Dialogue, AnswerToTheFirstProbe) {
  Start({});
  EXPECT_EQ(Call([] { return AutoBaud(); }), TRUE);
  EXPECT_EQ(printed, "");
  const std::vector<Probe> probes = Probes();
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_NEAR(Ms(probes[0].a_ns - called_at), 150.0, 0.1);
  EXPECT_NEAR(Ms(probes[0].t_ns - probes[0].a_ns), 150.0, 0.1);
  // Two pauses of 100 delay units and a budget of 500 poll units, nothing more.
  EXPECT_NEAR(Ms(took_ns), 800.0, 0.5);
  EXPECT_TRUE(ModemChanges().empty());
  EXPECT_EQ(HeardAt(), std::vector<std::string>({"AT\r"}));
}

TEST_F(Dialogue, OkBehindAnEcho) {
  sim::SimOptions o;
  o.ta.echo = true;
  Start(o);
  EXPECT_EQ(Call([] { return AutoBaud(); }), TRUE);
  EXPECT_EQ(Probes().size(), 1u);
  std::string answer;
  for (const sim::Entry& e : s->log().Of(sim::EntryKind::kAtText)) {
    if (e.from == sim::End::kTa) answer += e.text;
  }
  EXPECT_EQ(answer, "AT\r\r\nOK\r\n");
}

// A TA that stays silent until DTR has been dropped, and one that never answers.
TEST_F(Dialogue, SilentTaGetsOneDtrDrop) {
  struct Case {
    sim::AtAnswer answer;
    int result;
    std::size_t probes;
    const char* printed;
  } cases[] = {
      {sim::AtAnswer::kAfterDtrDrop, TRUE, 3, ""},
      {sim::AtAnswer::kNever, FALSE, 4, "Unable to establish communications with Terminal Adapter!\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.probes);
    sim::SimOptions o;
    o.ta.at_answer = c.answer;
    Start(o);
    EXPECT_EQ(Call([] { return AutoBaud(); }), c.result);
    EXPECT_EQ(printed, c.printed);

    const std::vector<Probe> p = Probes();
    ASSERT_EQ(p.size(), c.probes);
    for (const Probe& probe : p) EXPECT_NEAR(Ms(probe.t_ns - probe.a_ns), 150.0, 0.1);
    // 500 poll units after the first probe, then a pause of 100 delay units before the next 'A'.
    EXPECT_NEAR(Ms(p[1].a_ns - p[0].t_ns), 650.0, 0.5);

    // RTS on throughout; DTR low for 2000 delay units, once, after the second probe's 1000 poll units.
    const std::vector<sim::Entry> modem = ModemChanges();
    ASSERT_EQ(modem.size(), 2u);
    EXPECT_FALSE(modem[0].dtr);
    EXPECT_TRUE(modem[0].rts);
    EXPECT_TRUE(modem[1].dtr);
    EXPECT_TRUE(modem[1].rts);
    EXPECT_NEAR(Ms(modem[0].start_ns - p[1].t_ns), 1150.0, 0.5);
    EXPECT_NEAR(Ms(modem[1].start_ns - modem[0].start_ns), 3000.0, 0.1);
    EXPECT_NEAR(Ms(p[2].a_ns - modem[1].start_ns), 150.0, 0.1);
    if (c.probes == 4) {
      EXPECT_NEAR(Ms(p[3].a_ns - p[2].t_ns), 1150.0, 0.5);
      EXPECT_NEAR(Ms(called_at + took_ns - p[3].t_ns), 1000.0, 0.5) << "the last budget";
    }
    EXPECT_TRUE(s->uart().Dtr());
    EXPECT_TRUE(s->uart().Rts());
  }
}

// --- FWcheck ---

// The check passes whatever the header says and whether or not -F was given: at once, without a
// word, without a byte on the line, and with the image file left where the header test left it.
TEST_F(Dialogue, FirmwareCheckPassesAtOnceWithAndWithoutMinusF) {
  support::ImageFiles files;
  ASSERT_TRUE(files.Make("dialogue_test"));
  const struct {
    const char* name;
    short override_given;
    std::uint8_t header_fill;  // every header byte after "FW": product code, revision levels
  } cases[] = {
      {"without -F, a header of spaces", FALSE, ' '},
      {"with -F, a header of spaces", TRUE, ' '},
      {"without -F, a header of zeros", FALSE, 0x00},
      {"with -F, a header of zeros", TRUE, 0x00},
      {"without -F, a header of 0xFF", FALSE, 0xFF},
      {"with -F, a header of 0xFF", TRUE, 0xFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start({});
    support::Bytes image = support::Header(c.header_fill);
    const support::Bytes data = support::Data(3000);
    image.insert(image.end(), data.begin(), data.end());
    const std::string path = files.Write("fw.bin", image);
    std::snprintf(Image_file, sizeof Image_file, "%s", path.c_str());
    ASSERT_EQ(OpenImageFile(), TRUE);
    const struct header before = sheader;
    const long at = std::ftell(Image_fp);
    override = c.override_given;

    EXPECT_EQ(Call([] { return FWcheck(); }), TRUE);
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(tap->sent.empty());
    EXPECT_EQ(took_ns, 0u);
    EXPECT_EQ(std::memcmp(&sheader, &before, sizeof before), 0);
    EXPECT_EQ(std::ftell(Image_fp), at);
    EXPECT_EQ(override, c.override_given);
    CloseImageFile();
  }
}

// --- FlashDownloadMode ---

TEST_F(Dialogue, V120AlreadySelectedGoesStraightToFlashMode) {
  Start({});
  EXPECT_EQ(Call([] { return FlashDownloadMode(); }), TRUE);
  EXPECT_EQ(printed, "");
  const std::vector<std::string> heard = {"AT!Z?\r", "AT*SF\r"};
  EXPECT_EQ(HeardAt(), heard);
  EXPECT_EQ(Codes(After("AT*SF\r")), "H");
  EXPECT_EQ(s->ta().mode(), sim::TaMode::kDownload);
  EXPECT_TRUE(Breaks().empty());
  ExpectBothEndsAt(7);

  const std::vector<sim::Entry> text = s->log().Of(sim::EntryKind::kAtText);
  ASSERT_EQ(text.size(), 4u);  // query, its answer, "AT*SF", its "OK"
  EXPECT_NEAR(Ms(tap->sent.front().at_ns - called_at), 150.0, 0.1);
  // The query's 1000 poll units, then "AT*SF" at once.
  EXPECT_NEAR(Ms(text[2].start_ns - text[0].end_ns), 1000.0, 2.0);
  // "OK" within 1000 poll units, a pause of 1000 delay units, then the 'H'.
  const std::vector<sim::Entry> frames = s->log().Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_NEAR(Ms(frames[0].start_ns - text[2].end_ns), 2500.0, 2.0);
}

TEST_F(Dialogue, SelectingV120) {
  struct Case {
    const char* name;
    bool z5_selects;
    bool silent_after_z5;
    int result;
    const char* printed;
    std::vector<std::string> sent_after_z5;  // AT text the PC sent after "AT!Z=5"
  } cases[] = {
      {"selected by AT!Z=5", true, false, TRUE, "", {"AT\r", "AT!Z?\r", "AT*SF\r"}},
      {"silent after AT!Z=5", true, true, FALSE,
       "Unable to establish communications with Terminal Adapter!\n\n"
       "Unable to place Terminal Adapter into V.120 mode!\n\n",
       {"AT\r", "AT\r", "AT\r", "AT\r"}},
      {"still no 5 after AT!Z=5", false, false, FALSE, "Unable to place Terminal Adapter into V.120 mode!\n\n",
       {"AT\r", "AT!Z?\r"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimOptions o;
    o.ta.v120_selected = false;
    o.ta.z5_selects_v120 = c.z5_selects;
    o.ta.silent_after_z5 = c.silent_after_z5;
    Start(o);
    EXPECT_EQ(Call([] { return FlashDownloadMode(); }), c.result);
    EXPECT_EQ(printed, c.printed);

    // "AT!Z=5" goes without a carriage return, right after the query's 1000 poll units.
    const std::string sent = SentText();
    ASSERT_EQ(sent.rfind("AT!Z?\rAT!Z=5A", 0), 0u) << sent;
    const std::vector<Probe> p = Probes();
    ASSERT_FALSE(p.empty());
    const std::size_t z5_end = After("AT!Z=5") - 1;
    // 5000 delay units for the TA to restart, then the probe's own pause.
    EXPECT_NEAR(Ms(p[0].a_ns - tap->sent[z5_end].at_ns), 7650.0, 1.0);

    std::vector<std::string> after;
    std::string rest = sent.substr(After("AT!Z=5"));
    if (c.result == TRUE) rest = rest.substr(0, rest.find("AT*SF\r") + 6);  // frames follow
    for (std::size_t cr; (cr = rest.find('\r')) != std::string::npos; rest.erase(0, cr + 1)) {
      after.push_back(rest.substr(0, cr + 1));
    }
    EXPECT_EQ(rest, "");
    EXPECT_EQ(after, c.sent_after_z5);
    EXPECT_EQ(s->ta().mode(), c.result == TRUE ? sim::TaMode::kDownload : sim::TaMode::kCommand);
  }
}

TEST_F(Dialogue, NoOkToFlashModeSendsNoPacket) {
  sim::SimOptions o;
  o.ta.ok_to_sf = false;
  Start(o);
  EXPECT_EQ(Call([] { return FlashDownloadMode(); }), FALSE);
  EXPECT_EQ(printed, "Unable to place Terminal Adapter into FLASH download mode!\n\n");
  EXPECT_EQ(SentText(), "AT!Z?\rAT*SF\r");
  EXPECT_TRUE(s->log().Frames().empty());
  EXPECT_EQ(s->ta().mode(), sim::TaMode::kCommand);
}

// The first 'H' in FLASH download mode fails: the recovery decides.
TEST_F(Dialogue, FirstPacketRefusedThenRecoveryDecides) {
  struct Case {
    const char* name;
    std::vector<ReplyOverride> overrides;
    int result;
    const char* printed;
    const char* frames;
    std::size_t breaks;
    int rate_after;
    int maxbaud_after;
  } cases[] = {
      {"'H' refused once", {Override(ReplyAction::kE, 'H', 7, 1)}, TRUE, "", "HHBH", 1, 1, 10},
      {"'H' unanswered once", {Override(ReplyAction::kSilence, 'H', 7, 1)}, TRUE, "", "HHBH", 1, 1, 10},
      {"'H' accepted out of sequence", {Override(ReplyAction::kWrongSequence, 'H', 7, 1)}, TRUE,
       "ERROR - Command/Response out of sequence !!!!!\n\n", "H", 0, 7, 10},
      {"the reset fails", {Override(ReplyAction::kSilence, 'H')}, FALSE,
       "Unable to establish communications while in FLASH download mode!\n\n"
       "Unable to establish communications while in FLASH download mode!\n\n",
       "HHHH", 3, 1, 10},
      {"the rate search fails", {Override(ReplyAction::kE, 'H', 7, 1), Override(ReplyAction::kE, 'B')}, FALSE,
       "Testing COM port at 300 baud....\r"
       "\n\nUnable to establish reliable communications with TA!\n\n"
       "\nUnable to find reliable baudrate!\n"
       "Unable to establish communications while in FLASH download mode!\n\n",
       "HHBHBH", 3, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::SimOptions o;
    o.ta.overrides = c.overrides;
    Start(o, 10);
    EXPECT_EQ(Call([] { return FlashDownloadMode(); }), c.result);
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(Codes(After("AT*SF\r")), c.frames);
    const std::vector<sim::Entry> breaks = Breaks();
    EXPECT_EQ(breaks.size(), c.breaks);
    ExpectBothEndsAt(c.rate_after);
    EXPECT_EQ(maxbaud, c.maxbaud_after);
    if (c.breaks > 0 && c.overrides[0].action == ReplyAction::kSilence) {
      // The first 'H' waits 1000 poll units for its reply before the reset begins.
      const std::vector<support::SentFrame> frames = SentFrames(After("AT*SF\r"));
      ASSERT_FALSE(frames.empty());
      EXPECT_NEAR(Ms(breaks[0].start_ns - frames[0].at_ns), 1002.1, 0.5);
    }
  }
}

// --- The TA's mode found by one probe ---

// A whole run on the simulated TA, with what the PC sent on the wire, in order: "AT@7" for an AT
// probe, the code and rate of each frame ("H@7"), "|" for a break.
class ModeProbe : public Dialogue {
 protected:
  struct Outcome {
    std::string out, err, wire;
  };

  Outcome RunWhole(const sim::SimOptions& options, const std::vector<std::string>& args) {
    s = std::make_unique<sim::Simulation>(options);
    tap = std::make_unique<support::Tap>(s->line());
    s->uart().SetLine(tap.get());
    s->Install();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Outcome o;
    EXPECT_EQ(s->Run(args), 1);
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    const std::vector<sim::Entry> breaks = Breaks();
    std::size_t next_break = 0;
    const auto& t = tap->sent;
    for (std::size_t i = 0; i < t.size();) {
      for (; next_break < breaks.size() && breaks[next_break].start_ns < t[i].at_ns; next_break++) o.wire += "| ";
      const std::string rate = "@" + std::to_string(t[i].rate_index) + " ";
      if (i + 2 < t.size() && t[i].byte == 'A' && t[i + 1].byte == 'T' && t[i + 2].byte == '\r') {
        o.wire += "AT" + rate;
        i += 3;
      } else if (i + 4 < t.size()) {
        o.wire += std::string(1, static_cast<char>(t[i].byte)) + rate;
        i += static_cast<std::size_t>(t[i + 3].byte << 8 | t[i + 4].byte);  // the frame's length field
      } else {
        ADD_FAILURE() << "neither a probe nor a frame at tap character " << i;
        break;
      }
    }
    for (; next_break < breaks.size(); next_break++) o.wire += "| ";
    return o;
  }

  support::ImageFiles files;
};

// A dialogue that got no byte ends with one 'H' at 19200 bit/s, which a TA in its FLASH recovery
// mode answers; with -R, a first packet at 19200 bit/s that gets no reply is followed by one AT
// probe there, before the reset, which a TA in its command mode answers. Standard output is the
// specified text; only standard error tells what was found.
TEST_F(ModeProbe, OneProbeTellsTheModeWhereTheRunGetsNoAnswer) {
  ASSERT_TRUE(files.Make("mode_probe"));
  const std::string image = files.Write("small.bin", support::Concat(support::Header(' '), support::Data(3000)));
  const std::string kNoAt =
      "Opening COM port....\nEstablishing communications with TA....\n"
      "Unable to establish communications with Terminal Adapter!\n\n";
  std::string kNoRate = "Opening COM port....\nProfiling communications channel performance....\n";
  for (int rate = 10; rate >= 1; rate--) {
    kNoRate += std::string("Testing COM port at ") + baudstrings[rate] +
               " baud....\r\n\nUnable to Re-establish communications with TA!\n\n";
  }
  kNoRate += "\n\nUnable to establish reliable communications with TA!\n\n";
  const char* const kSilentDialogue = "AT@7 AT@7 AT@7 AT@7 ";
  const char* const kSaysCommandMode = "it is in its command mode, not in its FLASH recovery mode. Stop now (Ctrl-C)";
  const struct {
    const char* name;
    sim::SimOptions options;
    bool recover;
    std::string out;
    std::string wire_begins;  // the wire from the start
    std::size_t at_probes;    // AT probes in the whole run
    std::vector<std::string> said, not_said;
  } cases[] = {
      {"nothing answers AT nor the 'H'", [] { sim::SimOptions o; o.ta.at_answer = sim::AtAnswer::kNever; return o; }(),
       false, kNoAt, std::string(kSilentDialogue) + "H@7 ", 4,
       {"nor to a packet ('H') at 19200 bit/s.\ntaburner: nothing answers: check the port"}, {"-R"}},
      {"a TA in its FLASH recovery mode answers the 'H'",
       [] { sim::SimOptions o; o.ta.start_in_recovery = true; return o; }(), false, kNoAt,
       std::string(kSilentDialogue) + "H@7 ", 4,
       {"but the TA answered a packet ('H') at 19200 bit/s: the TA is in its FLASH recovery mode: flash it with -R."},
       {"check the port"}},
      {"-R on a TA in its command mode", {}, true, kNoRate, "B@7 AT@7 | H@1 | H@1 | H@1 B@1 ", 1,
       {std::string("\ntaburner: the TA answers AT at 19200 bit/s but not the first packet: ") + kSaysCommandMode,
        "taburner: it answered AT at 19200 bit/s: the TA is in its command mode, not in its FLASH recovery mode: "
        "flash it without -R.\n"},
       {"else check"}},
      {"-R where nothing answers", [] { sim::SimOptions o; o.ta.at_answer = sim::AtAnswer::kNever; return o; }(), true,
       kNoRate, "B@7 AT@7 | H@1 | H@1 | H@1 B@1 ", 1,
       {"taburner: the TA answered none of the 40 packets sent to it.\ntaburner: nor AT at 19200 bit/s: nothing "
        "answers: check the port"},
       {kSaysCommandMode}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-COM2"};
    if (c.recover) args.push_back("-R");
    args.push_back(image);
    const Outcome o = RunWhole(c.options, args);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.wire.rfind(c.wire_begins, 0), 0u) << o.wire;
    std::size_t probes = 0;
    for (std::size_t at = 0; (at = o.wire.find("AT@", at)) != std::string::npos; at++) probes++;
    EXPECT_EQ(probes, c.at_probes) << o.wire;
    for (const std::string& text : c.said) EXPECT_NE(o.err.find(text), std::string::npos) << text << "\n" << o.err;
    for (const std::string& text : c.not_said) EXPECT_EQ(o.err.find(text), std::string::npos) << text << "\n" << o.err;
    if (!c.recover) {
      // The 'H', the run's one frame, is answered only by a TA in its recovery mode.
      EXPECT_EQ(s->log().Replies('K').size(), c.options.ta.start_in_recovery ? 1u : 0u);
    }
    s->Uninstall();
  }
}

// The probes run only where the run got nothing: a dialogue that got garbled bytes sends no 'H', a
// TA in its recovery mode flashed with -R gets no AT probe.
TEST_F(ModeProbe, NoProbeWhereTheTaAnswered) {
  ASSERT_TRUE(files.Make("mode_probe"));
  const std::string image = files.Write("small.bin", support::Concat(support::Header(' '), support::Data(3000)));
  sim::SimOptions garbled;
  garbled.line.clean_rate_index = 6;
  garbled.line.over_rate_error = 0.5;
  garbled.line.seed = 2;
  Outcome o = RunWhole(garbled, {"-COM2", image});
  EXPECT_EQ(o.wire, "AT@7 AT@7 AT@7 AT@7 ");
  s->Uninstall();

  sim::SimOptions recovery;
  recovery.ta.start_in_recovery = true;
  recovery.ta.stop_after_location = 0;  // fails in the download, after the profiling
  o = RunWhole(recovery, {"-COM2", "-R", image});
  EXPECT_EQ(o.wire.find("AT@"), std::string::npos) << o.wire;
  EXPECT_EQ(o.wire.rfind("B@7 H@10 T@10 ", 0), 0u) << o.wire;
  s->Uninstall();
}

}  // namespace
