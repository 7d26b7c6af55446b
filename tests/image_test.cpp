// The image file: the opening and header test with its three messages, and how the image data is
// cut into blocks on its way to the simulated TA.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image.h"
#include "link.h"
#include "serial.h"
#include "settings.h"
#include "simulation.h"
#include "support/image_files.h"
#include "support/sim_cases.h"
#include "support/sim_session.h"

namespace {

using support::Block;
using support::Bytes;
using support::Concat;
using support::Data;
using support::Header;

class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(files_.Make("image_test"));
    Image_fp = NULL;
  }
  void TearDown() override {
    if (Image_fp != NULL) fclose(Image_fp);
    Image_fp = NULL;
  }

  // Writes `bytes` to a new file in the test's directory and names it in Image_file.
  std::string Write(const Bytes& bytes) {
    const std::string path = files_.Write("image" + std::to_string(written_++) + ".bin", bytes);
    std::snprintf(Image_file, sizeof Image_file, "%s", path.c_str());
    return path;
  }

  int Open(std::string* printed) {
    testing::internal::CaptureStdout();
    const int result = OpenImageFile();
    *printed = testing::internal::GetCapturedStdout();
    return result;
  }

  support::ImageFiles files_;
  int written_ = 0;
};

TEST_F(ImageTest, ShortFilesAndWrongHeadersAreRefusedWithTheirMessage) {
  Bytes lower = Header();
  lower[0] = 'f';
  lower[1] = 'w';
  Bytes f_zero = Header();
  f_zero[1] = '\0';
  Bytes short_file = Header();
  short_file.resize(63);
  Bytes w_first = Header();
  w_first[0] = 'W';
  w_first[1] = 'F';
  const struct {
    const char* name;
    Bytes file;
    const char* message;
  } cases[] = {
      {"empty", {}, "Invalid ROM image file!\n\n"},
      {"63 bytes", short_file, "Invalid ROM image file!\n\n"},
      {"fw", Concat(lower, Data(100)), "Invalid ROM image file header!\n\n"},
      {"F and a zero", Concat(f_zero, Data(100)), "Invalid ROM image file header!\n\n"},
      {"WF", w_first, "Invalid ROM image file header!\n\n"},
  };
  for (const auto& c : cases) {
    Write(c.file);
    std::string printed;
    EXPECT_EQ(Open(&printed), FALSE) << c.name;
    EXPECT_EQ(printed, c.message) << c.name;
    if (Image_fp != NULL) fclose(Image_fp);  // left open for the run's exit point to close
    Image_fp = NULL;
  }
}

// The message names the file; why it could not be opened goes to standard error, before it.
TEST_F(ImageTest, AFileThatCannotBeOpenedIsNamedInTheMessageAndWhyOnStandardError) {
  const std::string loop = files_.Path("loop");
  ASSERT_EQ(symlink("loop", loop.c_str()), 0);
  const std::string plain = files_.Write("plain", Bytes{1});
  const struct {
    std::string path;
    const char* why;
  } cases[] = {
      {files_.Path("no such image.bin"), "No such file or directory"},
      {loop, "Too many levels of symbolic links"},
      {plain + "/image.bin", "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::snprintf(Image_file, sizeof Image_file, "%s", c.path.c_str());
    std::string printed;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Open(&printed), FALSE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "taburner: " + c.path + ": " + c.why + "\n");
    EXPECT_EQ(printed, "Could not open ROM image file [" + c.path + "]!\n\n");
    EXPECT_EQ(Image_fp, nullptr);
  }
}

TEST_F(ImageTest, AnyHeaderFieldsAfterFWAreReadAndLeftAlone) {
  for (const std::uint8_t fill : Bytes{0x00, 0xFF, 0x1A, 0x0D}) {  // zeros, all ones, an end-of-file mark, CR
    Bytes header = Header(fill);
    header[5] = 0x0A;
    const Bytes data = {0x0D, 0x0A, 0x1A, 0x00, 0xFF};
    Write(Concat(header, data));
    std::string printed;
    ASSERT_EQ(Open(&printed), TRUE) << int{fill};
    EXPECT_EQ(printed, "");
    EXPECT_EQ(std::memcmp(&sheader, header.data(), 64), 0) << int{fill};
    // Positioned at the image data, whose bytes come through untranslated.
    EXPECT_EQ(std::ftell(Image_fp), 64L);
    Bytes rest(16);
    EXPECT_EQ(std::fread(rest.data(), 1, rest.size(), Image_fp), data.size());
    rest.resize(data.size());
    EXPECT_EQ(rest, data);
    fclose(Image_fp);
    Image_fp = NULL;
  }
}

// The blocks that reach a simulated TA in recovery mode, at 19200 bit/s.
class BlockTest : public ImageTest {
 protected:
  // A fresh simulated TA with its flash untouched, and the UART set up for it.
  void Start() {
    sim_.reset();
    sim::SimOptions o;
    o.ta.start_in_recovery = true;
    sim_ = std::make_unique<sim::Simulation>(o);
    sim_->Install();
    ASSERT_TRUE(support::OpenPort());
  }
  void TearDown() override {
    sim_.reset();
    ImageTest::TearDown();
  }

  std::unique_ptr<sim::Simulation> sim_;
};

TEST_F(BlockTest, DataIsSentIn1024ByteBlocksEndedByAShorterOneEvenWhenEmpty) {
  const struct {
    std::size_t data;
    std::vector<Block> blocks;  // location, Length
    std::vector<std::uint16_t> frame_lengths;
  } cases[] = {
      {0, {{0, 0}}, {12}},
      {1, {{0, 1}}, {13}},
      {1023, {{0, 1023}}, {1035}},
      {1024, {{0, 1024}, {1024, 0}}, {1036, 12}},
      {2048, {{0, 1024}, {1024, 1024}, {2048, 0}}, {1036, 1036, 12}},
      {2049, {{0, 1024}, {1024, 1024}, {2048, 1}}, {1036, 1036, 13}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("image data of " + std::to_string(c.data) + " bytes");
    Start();
    const std::string path = Write(Concat(Header(0xA5), Data(c.data)));
    std::string printed;
    ASSERT_EQ(Open(&printed), TRUE);
    testing::internal::CaptureStdout();
    const int sent = DownloadROMData();
    printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(sent, TRUE) << printed;

    const std::vector<sim::Entry> frames = sim_->log().Frames('D');
    std::vector<std::uint16_t> frame_lengths;
    for (const sim::Entry& f : frames) {
      EXPECT_TRUE(f.checksum_ok);
      frame_lengths.push_back(f.length);
    }
    EXPECT_EQ(support::Blocks(frames), c.blocks);
    EXPECT_EQ(frame_lengths, c.frame_lengths);
    EXPECT_TRUE(sim_->FlashMatchesFile(path));
    fclose(Image_fp);
    Image_fp = NULL;
  }
}

}  // namespace
