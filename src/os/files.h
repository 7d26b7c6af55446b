// What the programs need of the file system for the image and their outputs, whatever the system:
// descriptors 0 to 2 never left closed, an image opened without hanging on a device, two names of
// one file told apart, a check that a path can be written before anything is written, and a file
// that is replaced whole or not at all.
//
// Each system implements it in the files.cpp of its folder (platform/linux/, platform/windows/).
#ifndef TABURNER_OS_FILES_H
#define TABURNER_OS_FILES_H

#include <cstdio>
#include <functional>
#include <string>

namespace platform {

// Opens the null device onto each of the descriptors 0, 1 and 2 that is closed. A program started
// with standard output closed would otherwise get descriptor 1 for the next file it opens, the
// serial device perhaps, and its own messages would go there. Call it before anything else.
void FillStandardDescriptors();

// Opens `path` for reading in binary, as the ROM image. A character device (a terminal, /dev/zero)
// is refused without being opened: opening a serial port raises its lines, and reading a terminal
// waits for someone to type. Returns null then, with `refusal` saying what it is ("a character
// device"). A FIFO waits for its writer as a file opened for reading does, but
// `still_waiting` is called once when no writer has come after `notice_ms`. Null with `refusal`
// empty when the file cannot be opened (errno says why).
std::FILE* OpenImageStream(const std::string& path, std::string& refusal, int notice_ms,
                           const std::function<void()>& still_waiting);

// What names a file, so that two names of it can be told for one: its file system and inode, and
// for a character device node the device it stands for.
struct FileId {
  bool exists = false;
  bool regular = false;             // a regular file
  bool character_device = false;    // a character device node; `device` says which device
  unsigned long long fs = 0, inode = 0, device = 0;
};

// The file at `path`, links followed; `exists` is false when it cannot be looked at.
FileId PathId(const std::string& path);
// The file open on descriptor `fd`.
FileId DescriptorId(int fd);
// True when `a` and `b` are one file (one inode), or nodes of one character device.
bool SameFile(const FileId& a, const FileId& b);

// Why `path` cannot be opened for writing ("Permission denied", "No such file or directory" for a
// folder that is not there), or an empty string when it can. Looks only: nothing is created or
// changed.
std::string WriteRefusal(const std::string& path);

// A file that is written whole or not at all: Begin makes a temporary file in the folder of `path`
// (beside the file a link at `path` points to), so that a folder that cannot be written shows at
// once; Commit writes the text to it and renames it over `path`, so that a reader never sees a
// part of the file and a run that ends early leaves the file it had. A path that names something
// other than a regular file (a FIFO, a terminal) is written in place by Commit.
class WholeFile {
 public:
  WholeFile() = default;
  ~WholeFile();  // removes a temporary file that was never committed
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  // False, with the reason in `why` (an OS error), when the file cannot be written.
  bool Begin(const std::string& path, std::string& why);
  // False, with the reason, when the text could not be written whole; the file at `path` is then
  // as it was. Begin must have succeeded.
  bool Commit(const std::string& text, std::string& why);
  // Removes the temporary file; `path` is left as it was.
  void Abandon();
  bool Begun() const { return begun_; }

 private:
  bool begun_ = false;
  bool in_place_ = false;  // written in place, not renamed
  int fd_ = -1;            // the temporary file
  std::string target_, temp_;
};

}  // namespace platform

#endif
