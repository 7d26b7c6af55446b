// What an image file holds and whether it is fit to send: the header's fields, the image data's
// length beside its size field, the checks on them ("FW" at the start, a size field that agrees
// with the data, some data at all), and how long the transfer takes on the line.
//
// `taburner -INFO image.bin` tells it as a command of its own (ImageInfo); a run tells it on
// standard error after the rate is chosen and before the download starts, where the user can
// still stop (TellImageBeforeSending); the -JSON file carries it as its "image" member.
#ifndef TABURNER_IMAGE_JUDGE_H
#define TABURNER_IMAGE_JUDGE_H

#include <cstddef>
#include <string>

#include "image.h"
#include "observe/json.h"

// Exit status of -INFO.
#define EXIT_IMAGE_GOOD 0     // a ROM image whose checks all pass
#define EXIT_IMAGE_REFUSED 1  // no ROM image that a run would send: it cannot be read, is shorter
                              // than its header, lacks "FW", or is too large
#define EXIT_IMAGE_SUSPECT 3  // a run would send it, but a check fails: its size field disagrees
                              // with its data, or it holds no data

// What the size field says beside the image data.
enum SizeFieldCheck {
  SIZE_AGREES,    // the field equals the data's length
  SIZE_LARGER,    // more than the data: the file is cut short, or the field is wrong
  SIZE_SMALLER,   // less than the data: the progress figure passes 100 %
  SIZE_NONE,      // the data ends before the field (bytes 8 to 11)
  SIZE_UNKNOWN    // a stream whose length is not known before it is read
};

struct ImageJudgement {
  int judged;               // TRUE once the file was judged in this run
  enum ImageTest test;      // what the opening and header test found
  long long data_bytes;     // the image data's length; -1 while it is not known (a stream)
  int size_field_known;     // the data reaches past the size field
  long long size_field;
  enum SizeFieldCheck size_check;
  long bits_per_second;     // the rate the transfer time is for
  double seconds;           // the transfer's time at that rate; -1 while the length is unknown
};

// A text field of the header as text: its bytes up to the zero bytes that pad it.
std::string HeaderText(const char* field, size_t size);

// The judgement of this run; `judged` is FALSE before the file was judged.
const struct ImageJudgement* ImageJudged(void);

// TRUE when a check fails on a sound image: the size field disagrees with the data, or there is
// no data.
int ImageSuspect(const struct ImageJudgement* j);

// Forgets the last judgement: at the start of every run.
void ForgetImageJudgement(void);

// The -INFO command for the image file in Image_file: the header's fields, the data's length and
// the size field, the transfer time at 115200 bit/s and the checks, on standard output, one fact
// a line; why a file is no ROM image on standard error. Returns the exit status: EXIT_IMAGE_GOOD,
// EXIT_IMAGE_SUSPECT or EXIT_IMAGE_REFUSED. Leaves Image_fp open for the exit point to close.
int ImageInfo(void);

// After the rate is chosen, before the download: the image's length, its size field, its product
// code and firmware revisions and the transfer time at the rate in force, on standard error; a size
// field larger than the data, a missing one and no data at all each as a warning. Reads the first
// block ahead for its size field (ReadFirstBlockAhead). Image_fp must be open past the header.
void TellImageBeforeSending(void);

// The judgement as the -JSON file's "image" member: null before the file was judged.
void AddImageJson(observe::JsonObject& run);

#endif
