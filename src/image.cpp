#include "image.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#define NO_IMAGE_PATH "*NONE*"  // what Image_file holds while no path is given

char Image_file[PATH_SIZE] = NO_IMAGE_PATH;
struct header sheader;
FILE* Image_fp = NULL;
int header_read = FALSE;

#define SIZE_FIELD_OFFSET 8  // the size field's first byte within the image data
#define SIZE_FIELD_BYTES 4

// The regular file that OpenImageFile opened, as it was then, and the image data read from it since:
// a file that ends before that length has shrunk while it was read.
static struct {
  FILE* fp;
  dev_t dev;
  ino_t ino;
  long long length;
  long long read;
} opened = {NULL, 0, 0, 0, 0};

static int IsOpenedFile(void) {
  struct stat st;
  return Image_fp != NULL && Image_fp == opened.fp && fstat(fileno(Image_fp), &st) == 0 && st.st_dev == opened.dev &&
         st.st_ino == opened.ino;
}

void ForgetImagePath(void) { strcpy(Image_file, NO_IMAGE_PATH); }

int ImagePathGiven(void) { return strcmp(Image_file, NO_IMAGE_PATH) != 0 ? TRUE : FALSE; }

int OpenImageFile(void) {
  header_read = FALSE;
  Image_fp = fopen(Image_file, "rb");
  if (Image_fp == NULL) {
    // Why, on standard error, before the message.
    fprintf(stderr, "taburner: %s: %s\n", Image_file, strerror(errno));
    printf("Could not open ROM image file [%s]!\n\n", Image_file);
    return FALSE;
  }
  if (fread(&sheader, 1, HEADER_SIZE, Image_fp) < HEADER_SIZE) {
    printf("Invalid ROM image file!\n\n");
    return FALSE;
  }
  header_read = TRUE;
  if (sheader.hid[0] != 'F' || sheader.hid[1] != 'W') {
    printf("Invalid ROM image file header!\n\n");
    return FALSE;
  }
  const long long length = ImageDataLength();
  if (length > IMAGE_DATA_LIMIT) {
    printf("ROM image file too large!\n\n");
    return FALSE;
  }
  struct stat st;
  opened.fp = NULL;
  if (length > 0 && fstat(fileno(Image_fp), &st) == 0) {
    opened.fp = Image_fp;
    opened.dev = st.st_dev;
    opened.ino = st.st_ino;
    opened.length = length;
    opened.read = 0;
  }
  return TRUE;
}

int ReadImageBlock(unsigned char* data, size_t size, size_t* length) {
  *length = fread(data, 1, size, Image_fp);
  if (*length < size && ferror(Image_fp)) {
    printf("Error reading ROM image file [%s]!\n\n", Image_file);
    return FALSE;
  }
  if (IsOpenedFile()) {
    opened.read += static_cast<long long>(*length);
    if (*length < size && opened.read < opened.length) {
      printf("ROM image file [%s] changed while it was read!\n\n", Image_file);
      return FALSE;
    }
  }
  return TRUE;
}

long long ImageSizeField(const unsigned char* data, size_t length) {
  if (length < SIZE_FIELD_OFFSET + SIZE_FIELD_BYTES) return 0;
  long long size = 0;
  for (int i = 0; i < SIZE_FIELD_BYTES; i++) size = (size << 8) | data[SIZE_FIELD_OFFSET + i];
  return size;
}

long long ImageDataLength(void) {
  struct stat st;
  if (fstat(fileno(Image_fp), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= HEADER_SIZE) return 0;
  return static_cast<long long>(st.st_size) - HEADER_SIZE;
}

void CloseImageFile(void) {
  if (Image_fp != NULL) {
    fclose(Image_fp);
    Image_fp = NULL;
  }
  opened.fp = NULL;
}
