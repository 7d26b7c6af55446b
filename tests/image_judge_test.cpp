// What an image holds, told before anything is sent: `taburner -INFO` with its lines, checks and
// exit status, the lines on standard error before a run's download, and why a file is no ROM
// image, in the run and in -INFO alike. Runs on the simulated TA, whose standard output must stay
// the program's specified text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <direct.h>
#endif

#include <fstream>
#include <string>
#include <vector>

#include "image_data.h"
#include "simulation.h"
#include "support/sim_session.h"
#include "support/image_files.h"

namespace {

using support::Bytes;
using support::Concat;
using support::Data;

struct Outcome : support::Printed {
  bool flash_holds_image = false;  // the TA's flash holds the image data of the last argument
};

using support::WithoutSummary;

const char kHeaderText[] = "FW\x02\x01V2.41.07V2.00.00PRODUCT-CODE-16Brevision text of 28 bytes..!";

// The advice after a refused image file, which -INFO does not give.
const char kNothingWritten[] = "taburner: nothing was written to the TA: run again with a valid image file.\n";

const char kToImage[] = "Opening COM port....\nEstablishing communications with TA....\n";

// -INFO's lines for the header above.
const char kHeaderLines[] =
    "hid: \"FW\"\n"
    "h_rev_level: 258\n"
    "fw_rev_level: \"V2.41.07\"\n"
    "minfw_rev_level: \"V2.00.00\"\n"
    "product_code: \"PRODUCT-CODE-16B\"\n"
    "rev1: \"revision text of 28 bytes..!\"\n";

// The first line of a run's judgement, for the header above.
std::string Judged(const std::string& path, const std::string& sizes) {
  return "taburner: " + path + ": " + sizes +
         "; product code \"PRODUCT-CODE-16B\", firmware \"V2.41.07\", minimum firmware \"V2.00.00\"\n";
}

class ImageJudge : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(files.Make("image_judge")); }

  Outcome Run(const std::vector<std::string>& args) {
    sim::Simulation s(sim::SimOptions{});
    s.Install();
    Outcome o;
    static_cast<support::Printed&>(o) = support::RunPrinted(s, args);
    s.RunOn(2000000);  // the TA's reboot
    o.flash_holds_image = sim::FlashVerdict(s.ta(), sim::ReadImageData(args.back())).value_or(false);
    return o;
  }

  std::string Image(const std::string& name, const Bytes& data, const char* id = "FW") {
    Bytes header(kHeaderText, kHeaderText + 64);
    header[0] = static_cast<std::uint8_t>(id[0]);
    header[1] = static_cast<std::uint8_t>(id[1]);
    return files.Write(name, Concat(header, data));
  }

  support::ImageFiles files;
};

TEST_F(ImageJudge, EachImageIsToldBeforeTheDownloadAndByInfo) {
  const std::string folder = files.Path("folder.bin");
#ifdef _WIN32
  ASSERT_EQ(_mkdir(folder.c_str()), 0);
  // Windows opens no folder as a file: the run says it could not be opened.
  const std::string folder_refusal = "Could not open ROM image file [" + folder + "]!\n\n";
#else
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string folder_refusal = "Invalid ROM image file!\n\n";
#endif
  const std::string good = Image("good.bin", Data(20580));
  // 250 characters in all, the folder's name included.
  const std::string long_path = Image(std::string(250 - files.dir().size() - 1, 'p'), Data(20580));
  ASSERT_EQ(long_path.size(), 250u);
  const std::string six = files.Write("six.bin", Bytes(kHeaderText, kHeaderText + 6));
  const std::string mz = Image("mz.exe", Data(3000), "MZ");
  const std::string larger = Image("larger.bin", Data(1500, 3000));
  const std::string smaller = Image("smaller.bin", Data(3000, 2000));
  const std::string empty = Image("empty.bin", {});

  const std::string kFlashAgain =
      "taburner: flash it again with a whole image file: without -R if the TA answers AT after its reboot, with -R if "
      "it does not (it is then in its FLASH recovery mode).\n";
  const std::string good_info = std::string(kHeaderLines) +
                                "image data: 20580 bytes, 21 blocks\n"
                                "size field: 20580 bytes\n"
                                "transfer time: 1.8 s at 115200 bit/s\n"
                                "check \"FW\" mark: ok\n"
                                "check size field: ok, it equals the image data's length\n"
                                "check image data: ok\n"
                                "verdict: good\n";
  const struct {
    const char* name;
    std::string path;
    std::string run_err;      // standard error of the run, its closing summary and advice left out
    std::string run_refusal;  // the run's specified message when it refuses the file; "" when it flashes
    std::string info_out;     // -INFO's standard output after its "ROM image file:" line
    int info_status;
    int run_status = 0;       // of a run that flashes: 3 when the image the TA took is not whole
  } cases[] = {
      {"a good image", good,
       Judged(good, "20580 bytes of image data, size field 20580") +
           "taburner: the transfer takes about 2 s at 115200 bit/s\n",
       "", good_info, 0},
      {"a path of 250 characters", long_path,
       Judged(long_path, "20580 bytes of image data, size field 20580") +
           "taburner: the transfer takes about 2 s at 115200 bit/s\n",
       "", good_info, 0},
      {"a folder", folder, "taburner: " + folder + " is a folder, not a ROM image file\n", folder_refusal,
       "verdict: not a ROM image file\n", 1},
      {"6 bytes", six, "taburner: " + six + ": 6 bytes: an image starts with a 64-byte header\n",
       "Invalid ROM image file!\n\n", "verdict: not a ROM image file\n", 1},
      {"'MZ' in place of 'FW'", mz, "taburner: " + mz + " begins with 'MZ', not 'FW'\n",
       "Invalid ROM image file header!\n\n",
       "hid: \"MZ\"\n" + std::string(kHeaderLines).substr(10) +
           "check \"FW\" mark: failed, the file begins with 'MZ'\n"
           "verdict: not a ROM image file\n",
       1},
      {"a size field larger than the data", larger,
       Judged(larger, "1500 bytes of image data, size field 3000") +
           "taburner: the transfer takes under a second at 115200 bit/s\n"
           "taburner: warning: the size field says 3000 bytes, the file holds 1500: it is cut short, and the TA will "
           "hold an incomplete image; stop now (Ctrl-C) unless that is meant\n"
           "taburner: WARNING: the image data is 1500 bytes, but its size field says 3000: the TA took an incomplete "
           "image.\n" +
           kFlashAgain,
       "",
       std::string(kHeaderLines) +
           "image data: 1500 bytes, 2 blocks\n"
           "size field: 3000 bytes\n"
           "transfer time: 0.1 s at 115200 bit/s\n"
           "check \"FW\" mark: ok\n"
           "check size field: failed, 1500 bytes more than the image data: the file is cut short, and a flash of it "
           "leaves an incomplete image in the TA\n"
           "check image data: ok\n"
           "verdict: suspect\n",
       3, 3},
      {"a size field smaller than the data", smaller,
       Judged(smaller, "3000 bytes of image data, size field 2000") +
           "taburner: the transfer takes under a second at 115200 bit/s\n"
           "taburner: the size field says 2000 bytes, fewer than the 3000 of the image data: the progress figure "
           "passes 100 %\n",
       "",
       std::string(kHeaderLines) +
           "image data: 3000 bytes, 3 blocks\n"
           "size field: 2000 bytes\n"
           "transfer time: 0.3 s at 115200 bit/s\n"
           "check \"FW\" mark: ok\n"
           "check size field: failed, 1000 bytes fewer than the image data: the progress figure passes 100 %\n"
           "check image data: ok\n"
           "verdict: suspect\n",
       3},
      {"no data", empty,
       Judged(empty, "0 bytes of image data, no size field") +
           "taburner: the transfer takes under a second at 115200 bit/s\n"
           "taburner: warning: the image holds no data: the TA gets one empty block and no firmware; stop now (Ctrl-C) "
           "unless that is meant\n"
           "taburner: WARNING: the image file holds no image data: the TA took an empty image.\n" +
           kFlashAgain,
       "",
       std::string(kHeaderLines) +
           "image data: 0 bytes, 1 block\n"
           "size field: none\n"
           "transfer time: 0.0 s at 115200 bit/s\n"
           "check \"FW\" mark: ok\n"
           "check size field: failed, the image data ends before it (bytes 8 to 11)\n"
           "check image data: failed, there is none: a flash of it sends one empty block\n"
           "verdict: suspect\n",
       3, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The run: the judgement on standard error, standard output as specified.
    const Outcome run = Run({"-COM2", c.path});
    EXPECT_EQ(WithoutSummary(run.err), c.run_err + (c.run_refusal.empty() ? "" : kNothingWritten));
    EXPECT_EQ(run.out.find("taburner:"), std::string::npos) << run.out;
    if (c.run_refusal.empty()) {
      // The first block, read ahead for its size field, goes as read.
      EXPECT_EQ(run.status, c.run_status);
      EXPECT_TRUE(run.flash_holds_image);
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, kToImage + c.run_refusal);
    }
    // -INFO: the same reason on standard error, its own lines on standard output.
    const Outcome info = Run({"-INFO", c.path});
    EXPECT_EQ(info.out, "ROM image file: " + c.path + "\n" + c.info_out);
    EXPECT_EQ(info.status, c.info_status);
    EXPECT_EQ(info.err, c.run_refusal.empty() ? "" : c.run_err);
  }
}

// The image's judgement in the -JSON file, of -INFO and of a run (there at the rate profiled).
TEST_F(ImageJudge, TheJsonFileCarriesTheJudgement) {
  const std::string good = Image("good.bin", Data(20580));
  const std::string larger = Image("larger.bin", Data(1500, 3000));
  const std::string six = files.Write("six.bin", Bytes(kHeaderText, kHeaderText + 6));
  const std::string json = files.Path("out.json");
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string image;  // the "image" member
  } cases[] = {
      {"-INFO, a good image", {"-INFO", good, "-JSON" + json}, 0,
       "{\"path\": \"" + good +
           "\", \"test\": \"sound\", \"data_bytes\": 20580, \"size_field\": 20580, \"size_field_check\": \"agrees\", "
           "\"transfer_bits_per_second\": 115200, \"transfer_seconds\": 1.816, \"verdict\": \"good\"}"},
      {"-INFO, a size field larger than the data", {"-JSON" + json, "-INFO", larger}, 3,
       "{\"path\": \"" + larger +
           "\", \"test\": \"sound\", \"data_bytes\": 1500, \"size_field\": 3000, \"size_field_check\": \"larger\", "
           "\"transfer_bits_per_second\": 115200, \"transfer_seconds\": 0.133, \"verdict\": \"suspect\"}"},
      {"-INFO, 6 bytes", {"-info", six, "-JSON" + json}, 1,
       "{\"path\": \"" + six +
           "\", \"test\": \"shorter than its header\", \"data_bytes\": null, \"size_field\": null, "
           "\"size_field_check\": null, \"transfer_bits_per_second\": null, \"transfer_seconds\": null, \"verdict\": "
           "\"refused\"}"},
      {"a run at 9600 bit/s", {"-COM2", "-B9600", good, "-JSON" + json}, 0,
       "{\"path\": \"" + good +
           "\", \"test\": \"sound\", \"data_bytes\": 20580, \"size_field\": 20580, \"size_field_check\": \"agrees\", "
           "\"transfer_bits_per_second\": 9600, \"transfer_seconds\": 21.788, \"verdict\": \"good\"}"},
      {"a run that stops before the download", {"-COM2", six, "-JSON" + json}, 1, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remove(json.c_str());
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.status, c.status);
    std::ifstream in(json);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text.rfind("{\"exit_status\": " + std::to_string(c.status) + ", ", 0), 0u) << text;
    EXPECT_NE(text.find("\"image\": " + c.image + ", "), std::string::npos) << text;
  }
}

// -INFO is a command only beside -JSON options and one path; anywhere else "-INFO" is an image
// path as every argument that is no option is.
TEST_F(ImageJudge, InfoIsACommandOnlyWithOnePathAndJsonOptions) {
  const std::string good = Image("good.bin", Data(3000));
  const struct {
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {{"-INFO"}, "", 2},  // the usage text: one argument
      {{"-INFO", "-LOG"}, "Must specify -COMx or -IOxxx !\n\n", 2},
      {{"-INFO", good, good}, "Must specify -COMx or -IOxxx !\n\n", 2},
      {{"-INFO", "-B9600", good}, "Must specify -COMx or -IOxxx !\n\n", 2},
      {{"-COM2", "-INFO"}, kToImage + std::string("Could not open ROM image file [-INFO]!\n\n"), 1},
      {{"-INFO", "*NONE*"}, "Must specify ROM image path name!\n\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.status, c.status);
    if (c.args.size() > 1) {
      EXPECT_EQ(o.out, c.out);
    } else {
      EXPECT_EQ(o.out.rfind("   This program reads a '.bin' ROM image file", 0), 0u) << o.out;
    }
  }
}

}  // namespace
