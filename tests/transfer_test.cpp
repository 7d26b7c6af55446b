// The image transfer and the reboot against the simulated TA: what is printed, which 'D' frames go
// over the line and at what rate, and whether the TA's flash ends up holding the file's image data.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "image.h"
#include "link.h"
#include "seam/port.h"
#include "uart/uart_model.h"
#include "serial.h"
#include "settings.h"
#include "simulation.h"
#include "support/frame_cutter.h"
#include "support/image_files.h"
#include "support/sim_cases.h"
#include "support/sim_session.h"

namespace {

using sim::ReplyAction;
using sim::ReplyOverride;
using support::Block;
using support::Bytes;
using support::Data;
using support::OverrideAt;

// Every frame of one command whose payload names `location` (-1: any) answered 'E', for the first
// `count` of them (-1: all).
ReplyOverride Refuse(char command, long location, long count) {
  return OverrideAt(ReplyAction::kE, command, location, count);
}

// The rate a frame went over the line at: ten bits per character.
double BitsPerSecond(const sim::Entry& frame) {
  return static_cast<double>(frame.bytes) * 10.0 * 1e9 / static_cast<double>(frame.end_ns - frame.start_ns);
}

// Image data served by a stream that ends, or fails as a disk or a network file system may fail in
// the middle of a file, after `good` bytes.
struct Source {
  Bytes data;
  std::size_t good = 0;
  bool fails = true;
  std::size_t at = 0;
};

ssize_t ReadSource(void* cookie, char* buf, size_t size) {
  auto* s = static_cast<Source*>(cookie);
  if (s->at >= s->good) return s->fails ? -1 : 0;
  const std::size_t n = std::min(size, s->good - s->at);
  std::memcpy(buf, s->data.data() + s->at, n);
  s->at += n;
  return static_cast<ssize_t>(n);
}

// The percentage lines of a transfer, in order.
std::string Progress(const std::vector<const char*>& percents) {
  std::string s;
  for (const char* p : percents) s += std::string("Sending ROM image, ") + p + " % complete....\r";
  return s;
}

const char kSent[] = "\n\nROM image successfully sent.\n\n";
const char kProfiledAt300[] =
    "Testing COM port at 300 baud....\rCOM port set to 300 baud.             \n\n";

// A simulated TA in recovery mode, talking the packet protocol at 19200 bit/s, and an image file.
class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(files_.Make("transfer_test"));
    Image_fp = NULL;
  }
  void TearDown() override {
    if (Image_fp != NULL) fclose(Image_fp);
    Image_fp = NULL;
    sim_.reset();
  }

  void Start(std::vector<ReplyOverride> overrides = {}) {
    sim::SimOptions o;
    o.ta.start_in_recovery = true;
    o.ta.overrides = std::move(overrides);
    sim_ = std::make_unique<sim::Simulation>(o);
    sim_->Install();
    ASSERT_TRUE(support::OpenPort());
  }

  // Writes the image file with `data` after a header, and opens it as the run does.
  void OpenImage(const Bytes& data) {
    path_ = files_.WriteImage("image.bin", data);
    std::snprintf(Image_file, sizeof Image_file, "%s", path_.c_str());
    testing::internal::CaptureStdout();
    const int opened = OpenImageFile();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(opened, TRUE);
  }

  int Download(std::string* printed) {
    testing::internal::CaptureStdout();
    const int result = DownloadROMData();
    *printed = testing::internal::GetCapturedStdout();
    return result;
  }

  std::vector<Block> DBlocks() const { return support::Blocks(sim_->log().Frames('D')); }
  bool FlashHoldsImage() const { return sim_->FlashMatchesFile(path_); }

  support::ImageFiles files_;
  std::string path_;
  std::unique_ptr<sim::Simulation> sim_;
};

// --- A TA that takes every block ---

TEST_F(TransferTest, PercentagesCountTheBlockAboutToGoAndUseTheFileLengthWithoutASizeField) {
  const struct {
    std::size_t data;
    std::uint32_t size_field;
    std::vector<const char*> percents;
  } cases[] = {
      {2500, 2500, {"040", "081", "100"}},
      {2048, 2048, {"050", "100", "100"}},  // the empty third block shows the second's figure
      {2500, 1250, {"081", "163", "200"}},  // printed as they come
      {2500, 5000, {"020", "040", "050"}},
      {2500, 0xFFFFFFFF, {"000", "000", "000"}},
      {2500, 0, {"040", "081", "100"}},     // no size field: the file's own data length
      {5, 0, {"100"}},                      // too short to hold a size field
      {0, 0, {"100"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.data) + " bytes, size field " + std::to_string(c.size_field));
    Start();
    OpenImage(Data(c.data, c.size_field));
    std::string printed;
    EXPECT_EQ(Download(&printed), TRUE);
    EXPECT_EQ(printed, Progress(c.percents) + kSent);
    EXPECT_EQ(DBlocks().size(), c.percents.size());
    EXPECT_TRUE(sim_->log().Of(sim::EntryKind::kBreak).empty());
    EXPECT_TRUE(FlashHoldsImage());
    fclose(Image_fp);
    Image_fp = NULL;
  }
}

TEST_F(TransferTest, EveryBlockGoesOnceAtTheRateInForce) {
  Start();
  OpenImage(Data(2500));
  std::string printed;
  ASSERT_EQ(Download(&printed), TRUE);
  EXPECT_EQ(DBlocks(), (std::vector<Block>{{0, 1024}, {1024, 1024}, {2048, 452}}));
  for (const sim::Entry& f : sim_->log().Frames('D')) EXPECT_NEAR(BitsPerSecond(f), 19200, 192);
  EXPECT_EQ(sim_->log().Frames().size(), 3u);
}

// --- Failed tries ---

TEST_F(TransferTest, AFailedTryIsRecoveredAndResentAt300WithTheSameBlock) {
  Start({Refuse('D', 1024, 1)});
  OpenImage(Data(2500));
  std::string printed;
  ASSERT_EQ(Download(&printed), TRUE);
  EXPECT_EQ(printed, Progress({"040", "081", "100"}) + kSent);
  EXPECT_EQ(DBlocks(), (std::vector<Block>{{0, 1024}, {1024, 1024}, {1024, 1024}, {2048, 452}}));
  const std::vector<sim::Entry> d = sim_->log().Frames('D');
  EXPECT_NEAR(BitsPerSecond(d[1]), 19200, 192);
  EXPECT_NEAR(BitsPerSecond(d[2]), 300, 3);
  EXPECT_NEAR(BitsPerSecond(d[3]), 300, 3);  // the link stays at 300 bit/s
  // Between the two tries: the reset (break, 'H') and the rate request for index 1 ('B', 'H').
  std::string between;
  for (const sim::Entry& e : sim_->log().entries()) {
    if (e.start_ns <= d[1].end_ns || e.start_ns >= d[2].start_ns) continue;
    if (e.kind == sim::EntryKind::kBreak) between += "break ";
    if (e.kind == sim::EntryKind::kFrame) between += std::string(1, e.code) + " ";
  }
  EXPECT_EQ(between, "break H B H ");
  // The TA stored only the resent block at 1024 (the refused one was not acted on).
  EXPECT_TRUE(FlashHoldsImage());
}

TEST_F(TransferTest, AKNumberedForAnotherFrameIsAFailedTry) {
  Start({OverrideAt(ReplyAction::kWrongSequence, 'D', 0, 1)});
  OpenImage(Data(2500));
  std::string printed;
  ASSERT_EQ(Download(&printed), TRUE);
  EXPECT_EQ(printed, "Sending ROM image, 040 % complete....\r"
                     "ERROR - Command/Response out of sequence !!!!!\n\n"
                     "Sending ROM image, 081 % complete....\r"
                     "Sending ROM image, 100 % complete....\r" +
                         std::string(kSent));
  EXPECT_EQ(DBlocks(), (std::vector<Block>{{0, 1024}, {0, 1024}, {1024, 1024}, {2048, 452}}));
  EXPECT_EQ(sim_->log().Of(sim::EntryKind::kBreak).size(), 1u);
  EXPECT_TRUE(FlashHoldsImage());
}

TEST_F(TransferTest, AProfilingRunBetweenTwoTriesLeavesTheBlockToBeResent) {
  // The first 'D' at 1024 is refused; the recovery's rate request is refused once, so the
  // recovery profiles the line at 300 bit/s with its test pattern before the block goes again.
  Start({Refuse('D', 1024, 1), Refuse('B', -1, 1)});
  OpenImage(Data(2500));
  std::string printed;
  ASSERT_EQ(Download(&printed), TRUE);
  EXPECT_EQ(printed, Progress({"040", "081"}) + kProfiledAt300 + Progress({"100"}) + kSent);
  EXPECT_EQ(DBlocks(), (std::vector<Block>{{0, 1024}, {1024, 1024}, {1024, 1024}, {2048, 452}}));
  const std::vector<sim::Entry> t = sim_->log().Frames('T');
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[0].location, 0x01020304u);
  EXPECT_LT(t[5].end_ns, sim_->log().Frames('D')[2].start_ns);
  EXPECT_TRUE(FlashHoldsImage());
}

// For an image of seven blocks: blocks 0 to 4 fail nine times each (the first try once with a 'K'
// of another sequence number), block 5 six times: its sixth failure is the 51st. Block 6 fails once
// more.
std::vector<ReplyOverride> FiftyOneFailuresThenOne() {
  return {OverrideAt(ReplyAction::kWrongSequence, 'D', 0, 1), Refuse('D', 0, 8), Refuse('D', 1024, 9),
          Refuse('D', 2048, 9), Refuse('D', 3072, 9), Refuse('D', 4096, 9), Refuse('D', 5120, 6),
          Refuse('D', 6144, 1)};
}

TEST_F(TransferTest, The51stFailedTryAcrossBlocksStepsTheRateDownOnce) {
  // After the step-down the count starts again: block 6's failure brings no second one.
  Start(FiftyOneFailuresThenOne());
  OpenImage(Data(6244));
  std::string printed;
  ASSERT_EQ(Download(&printed), TRUE);
  EXPECT_EQ(printed, "Sending ROM image, 016 % complete....\r"
                     "ERROR - Command/Response out of sequence !!!!!\n\n" +
                         Progress({"032", "049", "065", "081", "098"}) + kProfiledAt300 +
                         Progress({"100"}) + kSent);

  // The profiling run comes right after the 51st failed 'D' and its recovery: before it went ten
  // tries of each of blocks 0 to 4 (nine failed, one delivered) and six failed tries of block 5.
  const std::vector<sim::Entry> t = sim_->log().Frames('T');
  ASSERT_EQ(t.size(), 6u);
  std::size_t d_before = 0;
  for (const sim::Entry& f : sim_->log().Frames('D')) d_before += f.start_ns < t[0].start_ns;
  EXPECT_EQ(d_before, 56u);
  for (const sim::Entry& f : t) EXPECT_NEAR(BitsPerSecond(f), 300, 3);
  const std::vector<Block> d = DBlocks();
  ASSERT_EQ(d.size(), 59u);
  EXPECT_EQ(d[55], (Block{5120, 1024}));
  EXPECT_EQ(d[56], (Block{5120, 1024}));  // the block, not the test pattern, goes again
  EXPECT_EQ(d[57], (Block{6144, 100}));
  EXPECT_EQ(d[58], (Block{6144, 100}));
  EXPECT_TRUE(FlashHoldsImage());
}

TEST_F(TransferTest, AStepDownThatFindsNoRateEndsTheTransfer) {
  std::vector<ReplyOverride> overrides = FiftyOneFailuresThenOne();
  overrides.push_back(Refuse('T', -1, -1));
  Start(overrides);
  OpenImage(Data(6244));
  std::string printed;
  EXPECT_EQ(Download(&printed), FALSE);
  EXPECT_EQ(printed, "Sending ROM image, 016 % complete....\r"
                     "ERROR - Command/Response out of sequence !!!!!\n\n" +
                         Progress({"032", "049", "065", "081", "098"}) +
                         "Testing COM port at 300 baud....\r"
                         "\n\nUnable to establish reliable communications with TA!\n\n"
                         "Unable to find reliable baudrate!\n");
  EXPECT_EQ(sim_->log().Frames('D').size(), 56u);
  EXPECT_EQ(sim_->log().Frames('T').size(), 1u);
}

TEST_F(TransferTest, ABlockRefusedTenTimesEndsTheTransfer) {
  Start({Refuse('D', 1024, -1)});
  OpenImage(Data(1124));
  std::string printed;
  EXPECT_EQ(Download(&printed), FALSE);
  EXPECT_EQ(printed, Progress({"091", "100"}) +
                         "\n\nThe TA did not accept the block at location 1024 after 10 tries!\n"
                         "****DOWNLOAD FAILED****\n\n");
  std::vector<Block> expected = {{0, 1024}};
  expected.insert(expected.end(), 10, Block{1024, 100});
  EXPECT_EQ(DBlocks(), expected);
  EXPECT_FALSE(sim_->ta().FlashComplete());
}

TEST_F(TransferTest, AReadErrorStopsTheTransferWithoutSendingTheShortBlock) {
  const struct {
    std::size_t good;          // bytes read before the error
    std::vector<Block> blocks; // what reached the TA
    const char* progress;
  } cases[] = {
      {0, {}, ""},
      {1024, {{0, 1024}}, "Sending ROM image, 040 % complete....\r"},
      {1500, {{0, 1024}}, "Sending ROM image, 040 % complete....\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("error after " + std::to_string(c.good) + " bytes");
    Start();
    Source source{Data(2500), c.good, true, 0};
    Image_fp = fopencookie(&source, "rb", cookie_io_functions_t{ReadSource, nullptr, nullptr, nullptr});
    ASSERT_NE(Image_fp, nullptr);
    std::snprintf(Image_file, sizeof Image_file, "%s", "/media/disk/firmware.bin");
    std::string printed;
    EXPECT_EQ(Download(&printed), FALSE);
    EXPECT_EQ(printed, std::string(c.progress) +
                           "Error reading ROM image file [/media/disk/firmware.bin]!\n\n"
                           "****DOWNLOAD FAILED****\n\n");
    EXPECT_EQ(DBlocks(), c.blocks);
    fclose(Image_fp);
    Image_fp = NULL;
  }
}

// --- The reboot ---

TEST_F(TransferTest, RebootIsRetriedOnceAfterAReset) {
  const struct {
    const char* name;
    std::vector<ReplyOverride> overrides;
    int result;
    const char* printed;
    std::size_t r_frames, h_frames;
    int reboots;
  } cases[] = {
      {"answered at once", {}, TRUE, "", 1, 0, 1},
      {"missed, then answered", {OverrideAt(ReplyAction::kSilence, 'R', -1, 1)}, TRUE, "", 2, 1, 1},
      {"missed twice", {OverrideAt(ReplyAction::kSilence, 'R', -1, -1)}, FALSE,
       "Unable to reboot terminal adapter!\n\n", 2, 1, 0},
      {"missed, and no reset",
       {OverrideAt(ReplyAction::kSilence, 'R', -1, -1), OverrideAt(ReplyAction::kSilence, 'H', -1, -1)}, FALSE, "Unable to reboot terminal adapter!\n\n", 1, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.overrides);
    testing::internal::CaptureStdout();
    const int result = RebootTA();
    const std::string printed = testing::internal::GetCapturedStdout();
    sim_->RunOn(2000000);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(printed, c.printed);
    const std::vector<sim::Entry> r = sim_->log().Frames('R');
    ASSERT_EQ(r.size(), c.r_frames);
    EXPECT_EQ(sim_->log().Frames('H').size(), c.h_frames);
    EXPECT_NEAR(BitsPerSecond(r[0]), 19200, 192);
    if (r.size() == 2) {
      EXPECT_NEAR(BitsPerSecond(r[1]), 300, 3);
    }
    EXPECT_EQ(sim_->ta().Reboots(), c.reboots);
  }
}

// --- An image beyond the simulated TA's flash ---

// The far end of the UART for an image larger than the simulated TA's flash: it answers every
// frame 'K' with the frame's sequence number, a character time after the frame ends, and keeps
// the data of the 'D' frames in the order they came.
class AcceptingLine : public platform::LineSide {
 public:
  void Transmit(platform::UartModel& uart, std::uint8_t byte, std::uint64_t at_ns) override {
    if (!cutter_.Add(byte)) return;
    const Bytes& frame = cutter_.frame();
    if (frame[0] == 'D') {
      data_.insert(data_.end(), frame.begin() + 11, frame.end() - 1);
      ++blocks_;
    }
    const std::uint64_t t = at_ns + 2 * uart.CharTimeNs();
    for (std::uint8_t c : Bytes{'K', frame[1], frame[2], 0}) {
      reply_.push_back({c, t + reply_.size() * uart.CharTimeNs()});
    }
  }
  void Break(platform::UartModel&, bool, std::uint64_t) override {}
  void Modem(platform::UartModel&, bool, bool, std::uint64_t) override {}
  void Divisor(platform::UartModel&, std::uint16_t, std::uint64_t) override {}
  std::uint64_t Advance(platform::UartModel& uart, std::uint64_t now_ns) override {
    while (next_ < reply_.size() && reply_[next_].second <= now_ns) uart.Receive(reply_[next_++].first, 0);
    if (next_ == reply_.size()) {
      reply_.clear();
      next_ = 0;
      return UINT64_MAX;
    }
    return reply_[next_].second;
  }
  const Bytes& data() const { return data_; }
  std::size_t blocks() const { return blocks_; }

 private:
  support::FrameCutter cutter_;
  Bytes data_;
  std::vector<std::pair<std::uint8_t, std::uint64_t>> reply_;
  std::size_t next_ = 0;
  std::size_t blocks_ = 0;
};

TEST(LargeImageTest, PercentagesStayRightWhereTheirProductPasses32Bits) {
  // datasent x 100 passes 2^31 - 1 from the block that brings datasent to 21475328 on.
  AcceptingLine line;
  platform::UartModel uart(&line);
  platform::InstallModel(&uart);
  ResetSettings();
  comport = 0x2F8;
  comnum = 2;
  baudrate = 10;
  sequence = 0;
  testing::internal::CaptureStdout();
  const int opened = OpenComP();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(opened, TRUE);

  const std::size_t n = 21480000;  // 20976 full blocks and one of 576 bytes
  Source source{Data(n), n, false, 0};
  Image_fp = fopencookie(&source, "rb", cookie_io_functions_t{ReadSource, nullptr, nullptr, nullptr});
  ASSERT_NE(Image_fp, nullptr);
  testing::internal::CaptureStdout();
  const int sent = DownloadROMData();
  const std::string printed = testing::internal::GetCapturedStdout();
  fclose(Image_fp);
  Image_fp = NULL;
  platform::Uninstall();

  EXPECT_EQ(sent, TRUE);
  const std::string tail = Progress({"099", "099", "099", "100"}) + kSent;
  ASSERT_GE(printed.size(), tail.size());
  EXPECT_EQ(printed.substr(printed.size() - tail.size()), tail);
  EXPECT_EQ(printed.find('-'), std::string::npos);
  EXPECT_EQ(line.blocks(), 20977u);
  EXPECT_TRUE(line.data() == source.data);
}

}  // namespace
