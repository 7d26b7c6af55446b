// The ROM image file: a 64-byte header that begins "FW", then the image data, read forward in
// blocks. This room opens the file and tests its header, reads the blocks, takes the image size
// for the progress figure, and closes the file at the end of the run.
#ifndef TABURNER_IMAGE_H
#define TABURNER_IMAGE_H

#include <cstddef>
#include <cstdio>

#include "settings.h"

#define HEADER_SIZE 64  // bytes of the image file's header; the image data follows
#define SIZE_FIELD_OFFSET 8  // the size field's first byte within the image data
#define SIZE_FIELD_BYTES 4   // the size field, most significant byte first
// The most image data there can be: a block's 4-byte Location addresses no byte beyond it, and a
// larger image would have its blocks wrap round to the start of the TA's flash.
#define IMAGE_DATA_LIMIT 0xFFFFFFFFLL

// The file header record: the first 64 bytes of the image file are read into it.
struct header {
  char hid[2];                   // "FW"
  unsigned short h_rev_level;
  char fw_rev_level[8];
  char minfw_rev_level[8];
  char product_code[16];
  char rev1[30];                 // only the first 28 characters come from the file
};

extern char Image_file[PATH_SIZE];  // path of the image file; "*NONE*" until one is given
extern struct header sheader;
extern FILE* Image_fp;              // the open image file; NULL while none is open
extern int header_read;             // TRUE once the 64 header bytes are in sheader

// Puts "*NONE*" into Image_file: no path given. Image_file holds it when the program starts.
void ForgetImagePath(void);

// TRUE when Image_file holds a path, FALSE while it holds "*NONE*" (also when that was typed).
int ImagePathGiven(void);

// What the opening and header test found.
enum ImageTest {
  IMAGE_SOUND,      // open at the first byte of the image data, sheader filled, "FW" at its start
  IMAGE_UNOPENED,   // the file could not be opened, or is a character device (not opened)
  IMAGE_SHORT,      // fewer than HEADER_SIZE bytes, a folder among them
  IMAGE_NOT_FW,     // the header does not begin with "FW"
  IMAGE_TOO_LARGE   // a regular file with more image data than IMAGE_DATA_LIMIT
};

// The opening and header test of the image file in Image_file, with no message on standard
// output: why a file is no ROM image goes to standard error, one line ("taburner: fw is a folder,
// not a ROM image file", "taburner: fw.bin: 6 bytes: an image starts with a 64-byte header",
// "taburner: fw.exe begins with 'MZ', not 'FW'"). Image_fp may be open after a refusal. A FIFO
// waits for its writer, and after a few seconds without one says so on standard error.
enum ImageTest TestImageFile(void);

// Opening and header test of the image file in Image_file, as the run makes it: TestImageFile, then
// the message of a refusal on standard output. TRUE: Image_fp is open at the first byte of the
// image data and sheader is filled. FALSE after its message (Image_fp may still be open): "Could not
// open ROM image file [...]!", "Invalid ROM image file!", "Invalid ROM image file header!", "ROM
// image file too large!".
int OpenImageFile(void);

// The bytes of the file that the header test read: HEADER_SIZE once it passed, fewer for a short
// file.
size_t HeaderBytesRead(void);

// Reads the first block of up to `size` bytes ahead of the transfer, so that its size field can be
// judged before anything is sent; the first ReadImageBlock then gives that block as it would
// have read it, with its messages. TRUE with *length the block's length and `data` its bytes (at
// least `size` of room); FALSE when the read failed (the first ReadImageBlock says so). Call it once,
// after OpenImageFile and before the first ReadImageBlock, with the size that will be read.
int ReadFirstBlockAhead(unsigned char* data, size_t size, size_t* length);

// Reads the next block of up to `size` bytes of image data from Image_fp into `data` and sets
// *length to the bytes read; a block shorter than `size` is the image's last. A regular file is
// read no further than the length it had when OpenImageFile opened it. FALSE after "Error reading
// ROM image file [...]!" when the read failed, and after "ROM image file [...] changed while it
// was read!" when that file has changed since it was opened (its size, modification or change
// time moved, or it ended early): its blocks are then not one image and must not be sent as one.
int ReadImageBlock(unsigned char* data, size_t size, size_t* length);

// TRUE when the regular file that OpenImageFile opened is still as it was then (also TRUE for a
// stream that is no regular file); FALSE after "ROM image file [...] changed while it was read!".
// For the end of the transfer, before it is reported as sent.
int ImageFileUnchanged(void);

// Bytes of image data up to the end of its size field: shorter data holds none.
#define IMAGE_SIZE_FIELD_END (SIZE_FIELD_OFFSET + SIZE_FIELD_BYTES)

// The image size from the size field at bytes 8 to 11 of the first block, most significant byte
// first. 0 when the block is too short to hold the field.
long long ImageSizeField(const unsigned char* data, size_t length);

// The image data's length from the file system. 0 when it cannot be told (Image_fp is then not a
// regular file) or the file holds no image data.
long long ImageDataLength(void);

// Closes Image_fp if it is open and sets it to NULL.
void CloseImageFile(void);

#endif
