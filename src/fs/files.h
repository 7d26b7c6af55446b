// The file system as the programs use it for their outputs, written once over each system's few
// calls (fs/system.h): two names of one file told apart, a look at whether a path can be written,
// a file that is replaced whole or not at all, and a file written as the run goes.
//
// Every output is opened, or its temporary file made, before the TA is touched, by the same calls
// that then write it: a refusal comes while the run can still be refused, never after a flash.
#ifndef TABURNER_FS_FILES_H
#define TABURNER_FS_FILES_H

#include <cstdio>
#include <string>

namespace fs {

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

// True when `path` names a folder (links followed).
bool IsFolder(const std::string& path);

// The folder of `path` ("." for a bare name) and its last name.
std::string Folder(const std::string& path);
std::string Base(const std::string& path);

// True when writing `a` and writing `b` would write one regular file: one that is there under
// both names (by links too), or the same new name in one folder.
bool SameTarget(const std::string& a, const std::string& b);

// Why `path` cannot be opened for writing ("Permission denied", "No such file or directory" for a
// folder that is not there), or an empty string when it can. Looks only: nothing is created or
// changed.
std::string WriteRefusal(const std::string& path);

// A file that is written whole or not at all. Begin makes a temporary file in the folder of `path`
// (beside the file a link at `path` points to), one that goes with the process unless it is
// committed; Commit writes the text to it and puts it in place of `path`, so that a reader never
// sees a part of the file and a run that ends early leaves the file it had. Begin refuses what
// Commit could not replace: a file this process may not write, another user's file in a folder
// where only the owner may replace it. Something other than a regular file (a FIFO, a terminal)
// is opened by Begin and written straight by Commit; so is a file that is standard output or
// standard error, through that stream, after what the stream already holds.
class WholeFile {
 public:
  WholeFile() = default;
  ~WholeFile();  // a temporary file that was never committed goes
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  // False, with the reason in `why`, when the file cannot be written.
  bool Begin(const std::string& path, std::string& why);
  // False, with the reason, when the text could not be written whole; a regular file at `path` is
  // then as it was. Begin must have succeeded.
  bool Commit(const std::string& text, std::string& why);
  // Lets the temporary file go; `path` is left as it was.
  void Abandon();
  bool Begun() const { return fd_ >= 0; }

 private:
  bool in_place_ = false;  // written straight, not put in place
  int fd_ = -1;
  std::string target_, temp_;
};

// Opens `path` for text written as the run goes (the trace), emptied first: null, with the reason
// in `why`, when it cannot. A file that is standard output or standard error is written through
// that stream, after what it holds; a FIFO that no process reads is refused, not waited on.
std::FILE* OpenStream(const std::string& path, std::string& why);

// An open file as it stands, so that a change to it is seen later: which file it is, its size, and
// its last modification and change. `regular` is false for anything but a regular file, and when
// the file cannot be looked at.
struct Stamp {
  bool regular = false;
  unsigned long long volume = 0, index = 0;
  long long size = 0;
  long long modified_ns = 0, changed_ns = 0;
};
Stamp StampOf(int fd);
// True when both are of one regular file, unchanged between them.
bool SameStamp(const Stamp& a, const Stamp& b);
// True when the file open on `fd`, stamped `was` through that descriptor, is still a regular file
// of the same size and times. Cheaper than a new stamp: which file it is stays as it was.
bool StillAsStamped(int fd, const Stamp& was);

}  // namespace fs

#endif
