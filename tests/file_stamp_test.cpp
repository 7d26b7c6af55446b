// An open file's stamp and the cheaper look again that the image's reads make once a block: both
// must see the same times (a look that read them differently would take every image as changed),
// and the look again must still see a change of size or contents.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "fs/files.h"
#include "support/temp_dir.h"

namespace {

TEST(FileStampTest, TheLookAgainSeesWhatChangedSinceTheStamp) {
  support::TempDir dir;
  ASSERT_TRUE(dir.Make("file_stamp_test"));
  const support::Bytes original(3000, 0x5A);
  const std::string path = dir.Path("image.bin");
  const auto overwrite = [&](const char* mode, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), mode);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    ASSERT_EQ(std::fclose(f), 0);
  };
  const struct {
    const char* name;
    std::function<void()> change;
    bool same;
  } cases[] = {
      {"nothing done to it", [] {}, true},
      {"bytes appended", [&] { overwrite("ab", "more"); }, false},
      {"bytes rewritten in place, the size kept", [&] { overwrite("r+b", "XXXX"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("image.bin", original);
    std::FILE* read = std::fopen(path.c_str(), "rb");
    ASSERT_NE(read, nullptr);
    const fs::Stamp stamp = fs::StampOf(fileno(read));
    EXPECT_TRUE(stamp.regular);
    EXPECT_EQ(stamp.size, 3000);
    // Past the file system's clock tick, so that a change made now shows in the file's times.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.change();
    EXPECT_EQ(fs::StillAsStamped(fileno(read), stamp), c.same);
    EXPECT_EQ(fs::SameStamp(fs::StampOf(fileno(read)), stamp), c.same);
    std::fclose(read);
  }
}

TEST(FileStampTest, NothingButARegularFileIsStillAsStamped) {
  support::TempDir dir;
  ASSERT_TRUE(dir.Make("file_stamp_test"));
  const std::string path = dir.Write("image.bin", support::Bytes(10, 1));
  std::FILE* read = std::fopen(path.c_str(), "rb");
  ASSERT_NE(read, nullptr);
  // A stamp of nothing (what a pipe or a device gets) never matches.
  EXPECT_FALSE(fs::StillAsStamped(fileno(read), fs::Stamp{}));
  std::fclose(read);
}

}  // namespace
