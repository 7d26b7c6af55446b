#include "image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fs/files.h"
#include "os/files.h"
#include "say.h"
#include "stop.h"
#include "text/printable.h"

#define NO_IMAGE_PATH "*NONE*"  // what Image_file holds while no path is given

char Image_file[PATH_SIZE] = NO_IMAGE_PATH;
struct header sheader;
FILE* Image_fp = NULL;
int header_read = FALSE;

void ForgetImagePath(void) { strcpy(Image_file, NO_IMAGE_PATH); }

int ImagePathGiven(void) { return strcmp(Image_file, NO_IMAGE_PATH) != 0 ? TRUE : FALSE; }

#define FIFO_NOTICE_MS 3000  // how long a FIFO may wait for its writer before the program says so

// The regular file that OpenImageFile opened, as it was then, and the image data read from it
// since. A file whose size, modification or change time moves has been changed while it was
// read: its blocks would be a mix of two images.
static struct {
  FILE* fp;
  fs::Stamp stamp;
  long long length;  // the image data at the opening
  long long read;
} opened = {};

static size_t header_bytes = 0;  // bytes that the header test read

// The first block when ReadFirstBlockAhead has read it and the transfer has not yet taken it.
static struct {
  int held;
  std::vector<unsigned char> data;
  size_t length;
  int failed;  // the read failed
} ahead = {};

static std::string Shown(void) { return text::Printable(Image_file); }

// TRUE while Image_fp is the regular file that OpenImageFile opened, as it was then.
static int Watched(void) { return Image_fp != NULL && Image_fp == opened.fp; }

static int Unchanged(void) { return fs::StillAsStamped(fileno(Image_fp), opened.stamp) ? TRUE : FALSE; }

static int Changed(void) {
  printf("ROM image file [%s] changed while it was read!\n\n", Shown().c_str());
  return FALSE;
}

// TRUE when `path` names a folder.
static int Folder(const char* path) { return fs::IsFolder(path) ? TRUE : FALSE; }

// Why the file at Image_file is no ROM image, on standard error.
static void Why(const char* what) { Say(std::string(Image_file) + what); }

// The header test's reason for a file that held fewer than HEADER_SIZE bytes.
static void TellShort(int error) {
  if (Folder(Image_file)) {
    Why(" is a folder, not a ROM image file");
  } else if (ferror(Image_fp)) {
    Say(std::string(Image_file) + ": " + strerror(error));
  } else {
    SayF("%s: %lld byte%s: an image starts with a %d-byte header", Image_file, static_cast<long long>(header_bytes),
         header_bytes == 1 ? "" : "s", HEADER_SIZE);
  }
}

enum ImageTest TestImageFile(void) {
  header_read = FALSE;
  header_bytes = 0;
  ahead.held = FALSE;
  opened.fp = NULL;
  std::string refusal;
  Image_fp = platform::OpenImageStream(Image_file, refusal, FIFO_NOTICE_MS, [] {
    Say(std::string("waiting for a program to write into the FIFO ") + Image_file);
  });
  if (Image_fp == NULL) {
    // What the path is, or the system's reason (Windows refuses to open a folder).
    const int error = errno;
    if (error == EINTR && StopSignal() != 0) {
      // A stop ended the wait for a FIFO's writer: the stop's own line says so.
    } else if (!refusal.empty()) {
      Say(std::string(Image_file) + " is " + refusal + ", not a ROM image file");
    } else if (Folder(Image_file)) {
      Why(" is a folder, not a ROM image file");
    } else {
      Say(std::string(Image_file) + ": " + strerror(error));
    }
    return IMAGE_UNOPENED;
  }
  header_bytes = fread(&sheader, 1, HEADER_SIZE, Image_fp);
  if (header_bytes < HEADER_SIZE) {
    TellShort(errno);
    return IMAGE_SHORT;
  }
  header_read = TRUE;
  if (sheader.hid[0] != 'F' || sheader.hid[1] != 'W') {
    Say(std::string(Image_file) + " begins with '" + std::string(sheader.hid, sizeof sheader.hid) + "', not 'FW'");
    return IMAGE_NOT_FW;
  }
  if (ImageDataLength() > IMAGE_DATA_LIMIT) {
    SayF("%s holds %lld bytes of image data: a block's location reaches no further than %lld bytes", Image_file,
         ImageDataLength(), IMAGE_DATA_LIMIT);
    return IMAGE_TOO_LARGE;
  }
  const fs::Stamp stamp = fs::StampOf(fileno(Image_fp));
  if (stamp.regular) {
    opened.fp = Image_fp;
    opened.stamp = stamp;
    opened.length = stamp.size > HEADER_SIZE ? stamp.size - HEADER_SIZE : 0;
    opened.read = 0;
  }
  return IMAGE_SOUND;
}

int OpenImageFile(void) {
  switch (TestImageFile()) {
    case IMAGE_SOUND:
      return TRUE;
    case IMAGE_UNOPENED:
      printf("Could not open ROM image file [%s]!\n\n", Shown().c_str());
      break;
    case IMAGE_SHORT:
      printf("Invalid ROM image file!\n\n");
      break;
    case IMAGE_NOT_FW:
      printf("Invalid ROM image file header!\n\n");
      break;
    case IMAGE_TOO_LARGE:
      printf("ROM image file too large!\n\n");
      break;
  }
  return FALSE;
}

size_t HeaderBytesRead(void) { return header_bytes; }

// The most of a block of `size` bytes that may be read next: never past the length the file had
// when it was opened, since bytes added since are no part of it.
static size_t Wanted(size_t size) {
  if (!Watched()) return size;
  const long long left = opened.length - opened.read;
  if (left < static_cast<long long>(size)) return left > 0 ? static_cast<size_t>(left) : 0;
  return size;
}

int ReadFirstBlockAhead(unsigned char* data, size_t size, size_t* length) {
  const size_t wanted = Wanted(size);
  ahead.data.resize(size);
  ahead.length = fread(ahead.data.data(), 1, wanted, Image_fp);
  ahead.failed = ahead.length < wanted && ferror(Image_fp) ? TRUE : FALSE;
  ahead.held = TRUE;
  memcpy(data, ahead.data.data(), ahead.length);
  *length = ahead.length;
  return ahead.failed ? FALSE : TRUE;
}

int ReadImageBlock(unsigned char* data, size_t size, size_t* length) {
  const size_t wanted = Wanted(size);
  int failed;
  if (ahead.held) {
    ahead.held = FALSE;
    memcpy(data, ahead.data.data(), ahead.length);
    *length = ahead.length;
    failed = ahead.failed;
  } else {
    *length = fread(data, 1, wanted, Image_fp);
    failed = *length < wanted && ferror(Image_fp) ? TRUE : FALSE;
  }
  if (failed) {
    printf("Error reading ROM image file [%s]!\n\n", Shown().c_str());
    return FALSE;
  }
  if (Watched()) {
    opened.read += static_cast<long long>(*length);
    if (!Unchanged() || (*length < wanted && opened.read < opened.length)) return Changed();
  }
  return TRUE;
}

int ImageFileUnchanged(void) {
  if (Watched() && !Unchanged()) return Changed();
  return TRUE;
}

long long ImageSizeField(const unsigned char* data, size_t length) {
  if (length < IMAGE_SIZE_FIELD_END) return 0;
  long long size = 0;
  for (int i = 0; i < SIZE_FIELD_BYTES; i++) size = (size << 8) | data[SIZE_FIELD_OFFSET + i];
  return size;
}

long long ImageDataLength(void) {
  if (Image_fp == NULL) return 0;
  const fs::Stamp stamp = fs::StampOf(fileno(Image_fp));
  if (!stamp.regular || stamp.size <= HEADER_SIZE) return 0;
  return stamp.size - HEADER_SIZE;
}

void CloseImageFile(void) {
  ahead.held = FALSE;
  if (Image_fp != NULL) {
    fclose(Image_fp);
    Image_fp = NULL;
  }
  opened.fp = NULL;
}
