#include "image.h"

#include <sys/stat.h>

char Image_file[PATH_SIZE] = "*NONE*";
struct header sheader;
FILE* Image_fp = NULL;
int header_read = FALSE;

#define SIZE_FIELD_OFFSET 8  // the size field's first byte within the image data
#define SIZE_FIELD_BYTES 4

int OpenImageFile(void) {
  header_read = FALSE;
  Image_fp = fopen(Image_file, "rb");
  if (Image_fp == NULL) {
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
  return TRUE;
}

int ReadImageBlock(unsigned char* data, size_t size, size_t* length) {
  *length = fread(data, 1, size, Image_fp);
  if (*length < size && ferror(Image_fp)) {
    printf("Error reading ROM image file [%s]!\n\n", Image_file);
    return FALSE;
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
}
