/*
 * Judges a ROM image file and tells the result as -INFO's report, as lines before a transfer, or
 * as a JSON member. One static record holds the judgement: ImageInfo and TellImageBeforeSending
 * each clear it, then fill it through JudgeData, while ImageSuspect and AddImageJson only read
 * what was filled in. ImageInfo reads the data to its end and so knows the length;
 * TellImageBeforeSending sees just the first block and may have to leave the length unknown.
 * AddImageJson therefore has to run after one of those two, or it writes null.
 */
#include "image_judge.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "advice.h"
#include "image.h"
#include "protocol.h"
#include "say.h"
#include "serial.h"
#include "settings.h"
#include "text/duration.h"
#include "text/printable.h"

// ImageJudged hands out a pointer to this one record, so what a caller sees through it changes
// with the next judgement.
static struct ImageJudgement judgement = {};

const struct ImageJudgement* ImageJudged(void) { return &judgement; }

void ForgetImageJudgement(void) { judgement = {}; }

// The field needs no terminator, as the size bounds it. Zero bytes are cut from the end only:
// "AB\0\0" gives "AB", "AB\0C" keeps all four bytes, and a field of zeros gives an empty string.
std::string HeaderText(const char* field, size_t size) {
  size_t n = size;
  while (n > 0 && field[n - 1] == '\0') n--;
  return std::string(field, n);
}

// A header field as it is shown on a terminal: in quotes, control characters written as \xNN.
static std::string Shown(const char* field, size_t size) {
  return "\"" + text::Printable(HeaderText(field, size)) + "\"";
}

#define REV1_BYTES (HEADER_SIZE - offsetof(struct header, rev1))  // of rev1, the file holds this many

int ImageSuspect(const struct ImageJudgement* j) {
  // FALSE here does not mean good: a refused or unjudged image gives it too, so callers look at
  // `test` first.
  if (!j->judged || j->test != IMAGE_SOUND) return FALSE;
  // An unknown length is no disagreement, so a stream is not suspect for it; a missing size field
  // (SIZE_NONE) does count as one.
  const int field_disagrees = j->size_check != SIZE_AGREES && j->size_check != SIZE_UNKNOWN;
  return j->data_bytes == 0 || field_disagrees ? TRUE : FALSE;
}

// Blocks of the transfer: every full block, then the shorter one (possibly empty) that ends it.
static long long Blocks(long long bytes) { return bytes / BLOCK_SIZE + 1; }

// Judges the size field of `first` (the first block, `length` bytes) against the data's length,
// and the transfer time at `bits_per_second`.
static void JudgeData(const unsigned char* first, size_t length, long long data_bytes, long bits_per_second) {
  judgement.data_bytes = data_bytes;
  // Measured on the first block, not on data_bytes, because the field is read out of that block
  // and data_bytes may be -1.
  judgement.size_field_known = length >= IMAGE_SIZE_FIELD_END ? TRUE : FALSE;
  judgement.size_field = judgement.size_field_known ? ImageSizeField(first, length) : 0;
  // The order matters: an unknown length has to be caught before the comparisons, or its -1 would
  // make a size field of 1000 look larger than the data.
  if (!judgement.size_field_known) {
    judgement.size_check = SIZE_NONE;
  } else if (data_bytes < 0) {
    judgement.size_check = SIZE_UNKNOWN;
  } else if (judgement.size_field == data_bytes) {
    judgement.size_check = SIZE_AGREES;
  } else {
    // Equality is already ruled out. A field of 1000 beside 900 bytes of data is SIZE_LARGER, and
    // PrintSizeCheck then reports 100 bytes more.
    judgement.size_check = judgement.size_field > data_bytes ? SIZE_LARGER : SIZE_SMALLER;
  }
  judgement.bits_per_second = bits_per_second;
  judgement.seconds = data_bytes >= 0 ? TransferSeconds(data_bytes, bits_per_second) : -1;
}

// -INFO's lines.

static void PrintHeader(void) {
  printf("hid: %s\n", Shown(sheader.hid, sizeof sheader.hid).c_str());
  printf("h_rev_level: %u\n", static_cast<unsigned>(sheader.h_rev_level));
  printf("fw_rev_level: %s\n", Shown(sheader.fw_rev_level, sizeof sheader.fw_rev_level).c_str());
  printf("minfw_rev_level: %s\n", Shown(sheader.minfw_rev_level, sizeof sheader.minfw_rev_level).c_str());
  printf("product_code: %s\n", Shown(sheader.product_code, sizeof sheader.product_code).c_str());
  printf("rev1: %s\n", Shown(sheader.rev1, REV1_BYTES).c_str());
}

static void PrintSizeCheck(const struct ImageJudgement* j) {
  switch (j->size_check) {
    case SIZE_AGREES:
      printf("check size field: ok, it equals the image data's length\n");
      break;
    case SIZE_LARGER:
      printf("check size field: failed, %lld bytes more than the image data: the file is cut short, and a flash of it "
             "leaves an incomplete image in the TA\n",
             j->size_field - j->data_bytes);
      break;
    case SIZE_SMALLER:
      printf("check size field: failed, %lld bytes fewer than the image data: the progress figure passes 100 %%\n",
             j->data_bytes - j->size_field);
      break;
    // ImageInfo passes a length it has counted, never -1, so it is SIZE_NONE that leads here.
    case SIZE_NONE:
    case SIZE_UNKNOWN:
      printf("check size field: failed, the image data ends before it (bytes 8 to 11)\n");
      break;
  }
}

// Reads the whole image data, as the transfer would, for its length and its first block. FALSE
// after the read's message.
static int ReadData(long long* data_bytes, unsigned char* first, size_t* first_length) {
  // Later blocks are read for their length alone, so each may overwrite the one before.
  static unsigned char block[BLOCK_SIZE];
  *data_bytes = 0;
  size_t length = BLOCK_SIZE;
  // A block shorter than BLOCK_SIZE ends the data. BLOCK_SIZE + 10 bytes take two reads; exactly
  // BLOCK_SIZE bytes also take two, the second giving length 0.
  for (int at_first = TRUE; length == BLOCK_SIZE; at_first = FALSE) {
    // The first block goes to the caller's buffer, which must hold BLOCK_SIZE bytes, since the
    // size field is taken from it.
    if (!ReadImageBlock(at_first ? first : block, BLOCK_SIZE, &length)) return FALSE;
    if (at_first) *first_length = length;
    *data_bytes += static_cast<long long>(length);
  }
  return TRUE;
}

int ImageInfo(void) {
  ForgetImageJudgement();
  // Set before the test, so that a refused image still appears in the JSON; the -1 values stay if
  // the function returns early.
  judgement.judged = TRUE;
  judgement.data_bytes = -1;
  judgement.seconds = -1;
  printf("ROM image file: %s\n", text::Printable(Image_file).c_str());
  judgement.test = TestImageFile();
  // The fields are printed before the verdict, so an image refused for its mark still shows its
  // header.
  if (header_read) PrintHeader();
  if (judgement.test == IMAGE_NOT_FW) {
    printf("check \"FW\" mark: failed, the file begins with '%s'\n",
           text::Printable(std::string(sheader.hid, sizeof sheader.hid)).c_str());
  }
  unsigned char first[BLOCK_SIZE];
  size_t first_length = 0;
  long long data_bytes = 0;
  // The data is read only behind a sound header. A failed read turns the test into IMAGE_UNOPENED,
  // so that the JSON says refused as well.
  if (judgement.test == IMAGE_SOUND && !ReadData(&data_bytes, first, &first_length)) judgement.test = IMAGE_UNOPENED;
  if (judgement.test != IMAGE_SOUND) {
    printf("verdict: not a ROM image file\n");
    return EXIT_IMAGE_REFUSED;
  }
  JudgeData(first, first_length, data_bytes, RateBitsPerSecond(maxbaud));
  const struct ImageJudgement* j = &judgement;
  // A length of exactly two full blocks counts as 3, the last one empty; no data at all counts as
  // 1.
  const long long blocks = Blocks(j->data_bytes);
  printf("image data: %lld bytes, %lld block%s\n", j->data_bytes, blocks, blocks == 1 ? "" : "s");
  if (j->size_field_known) {
    printf("size field: %lld bytes\n", j->size_field);
  } else {
    printf("size field: none\n");
  }
  printf("transfer time: %.1f s at %ld bit/s", j->seconds, j->bits_per_second);
  if (j->seconds >= 60) printf(" (about %s)", text::Duration(j->seconds).c_str());
  printf("\n");
  // Always ok at this point, as every other test result has returned above.
  printf("check \"FW\" mark: ok\n");
  PrintSizeCheck(j);
  if (j->data_bytes > 0) {
    printf("check image data: ok\n");
  } else {
    printf("check image data: failed, there is none: a flash of it sends one empty block\n");
  }
  const int suspect = ImageSuspect(j);
  printf("verdict: %s\n", suspect ? "suspect" : "good");
  return suspect ? EXIT_IMAGE_SUSPECT : EXIT_IMAGE_GOOD;
}

// Only prints: nothing waits for an answer, and the run goes on unless the user interrupts it.
static void Warn(const char* what) {
  SayF("warning: %s; stop now (Ctrl-C) unless that is meant", what);
}

void TellImageBeforeSending(void) {
  ForgetImageJudgement();
  judgement.judged = TRUE;
  // No header test runs here; the image is taken as sound, so the caller must already have got
  // past the header.
  judgement.test = IMAGE_SOUND;
  unsigned char first[BLOCK_SIZE];
  size_t length = 0;
  // A read that fails is told by the transfer, at its first block.
  if (!ReadFirstBlockAhead(first, BLOCK_SIZE, &length)) return;
  // A first block shorter than a full one is the whole image; otherwise the file system tells
  // the length of a regular file, and a stream's shows only as it is read.
  long long data_bytes = static_cast<long long>(length);
  // A full first block proves there is data, so a length of zero or less from ImageDataLength can
  // only mean unknown.
  if (length == BLOCK_SIZE) data_bytes = ImageDataLength() > 0 ? ImageDataLength() : -1;
  JudgeData(first, length, data_bytes, RateBitsPerSecond(baudrate));
  const struct ImageJudgement* j = &judgement;

  std::string data = "a stream: its length shows as it is read";
  if (j->data_bytes >= 0) {
    data = std::to_string(j->data_bytes) + " bytes of image data";
  }
  const std::string field = j->size_field_known ? "size field " + std::to_string(j->size_field) : "no size field";
  Say(std::string(Image_file) + ": " + data + ", " + field + "; product code " +
      Shown(sheader.product_code, sizeof sheader.product_code) + ", firmware " +
      Shown(sheader.fw_rev_level, sizeof sheader.fw_rev_level) + ", minimum firmware " +
      Shown(sheader.minfw_rev_level, sizeof sheader.minfw_rev_level));
  // An unknown time is -1 and fails both tests, so a stream gets no line about it.
  if (j->seconds >= 1) {
    SayF("the transfer takes about %s at %ld bit/s", text::Duration(j->seconds).c_str(), j->bits_per_second);
  } else if (j->seconds >= 0) {
    SayF("the transfer takes under a second at %ld bit/s", j->bits_per_second);
  }
  char line[256];
  // Comes first because an empty image is SIZE_NONE too and would otherwise get the message about
  // a missing size field.
  if (j->data_bytes == 0) {
    Warn("the image holds no data: the TA gets one empty block and no firmware");
  } else if (j->size_check == SIZE_NONE) {
    snprintf(line, sizeof line, "the image data (%lld bytes) ends before its size field: it is no whole firmware",
             j->data_bytes);
    Warn(line);
  } else if (j->size_check == SIZE_LARGER) {
    snprintf(line, sizeof line,
             "the size field says %lld bytes, the file holds %lld: it is cut short, and the TA will hold an "
             "incomplete image",
             j->size_field, j->data_bytes);
    Warn(line);
  } else if (j->size_check == SIZE_SMALLER) {
    // Told without the advice to stop, unlike the cases above.
    SayF("the size field says %lld bytes, fewer than the %lld of the image data: the progress figure passes 100 %%",
         j->size_field, j->data_bytes);
  }
}

static const char* TestName(enum ImageTest test) {
  switch (test) {
    case IMAGE_SOUND:
      return "sound";
    case IMAGE_UNOPENED:
      return "not read";
    case IMAGE_SHORT:
      return "shorter than its header";
    case IMAGE_NOT_FW:
      return "no FW mark";
    case IMAGE_TOO_LARGE:
      return "too large";
  }
  return "";
}

static const char* SizeCheckName(enum SizeFieldCheck check) {
  switch (check) {
    case SIZE_AGREES:
      return "agrees";
    case SIZE_LARGER:
      return "larger";
    case SIZE_SMALLER:
      return "smaller";
    case SIZE_NONE:
      return "none";
    case SIZE_UNKNOWN:
      return "unknown";
  }
  return "";
}

void AddImageJson(observe::JsonObject& run) {
  const struct ImageJudgement* j = &judgement;
  // Without this, a cleared record would be written out as if its zeros were findings.
  if (!j->judged) {
    run.Null("image");
    return;
  }
  observe::JsonObject image;
  image.String("path", Image_file).String("test", TestName(j->test));
  // Behind a refusal the other fields hold just their starting values, so they are written as
  // null; the keys stay the same in either case.
  const int sound = j->test == IMAGE_SOUND;
  if (sound && j->data_bytes >= 0) {
    image.Integer("data_bytes", j->data_bytes);
  } else {
    image.Null("data_bytes");
  }
  if (sound && j->size_field_known) {
    image.Integer("size_field", j->size_field);
  } else {
    image.Null("size_field");
  }
  // SIZE_AGREES is the enum's zero value, so a refused image would otherwise claim that its size
  // field agrees.
  if (sound) {
    image.String("size_field_check", SizeCheckName(j->size_check));
  } else {
    image.Null("size_field_check");
  }
  if (sound) {
    image.Integer("transfer_bits_per_second", j->bits_per_second);
  } else {
    image.Null("transfer_bits_per_second");
  }
  if (sound && j->seconds >= 0) {
    image.Number("transfer_seconds", j->seconds, 3);
  } else {
    image.Null("transfer_seconds");
  }
  // Refusal is decided first, since ImageSuspect gives FALSE for an image that is not sound and it
  // would come out as good.
  image.String("verdict", !sound ? "refused" : ImageSuspect(j) ? "suspect" : "good");
  run.Object("image", image);
}
