// What each system gives the file system's part (fs/files.h), and no more: a look at a name or at
// an open file, the name a path leads to, and writing a file in place or as a temporary one that
// takes the target's place. Each system's folder implements these with its own calls only; what
// is decided from them (two names of one file, whether a file may be replaced, how a file is
// written whole) is written once, in fs/files.cpp.
//
// A file open for writing is a small number that the system gives (a descriptor), -1 for none.
// Errors come back as the system's own words ("Permission denied"), empty for none.
#ifndef TABURNER_FS_SYSTEM_H
#define TABURNER_FS_SYSTEM_H

#include <cstdio>
#include <string>

namespace fs {
namespace sys {

enum class Kind { kMissing, kRegular, kFolder, kDevice, kPipe, kOther };

// What the system says of a name (links followed) or of an open file.
struct Facts {
  Kind kind = Kind::kMissing;
  std::string error;                   // why it could not be looked at, when kind is kMissing
  unsigned long long volume = 0;       // the file system it is on, 0 when not known
  unsigned long long index = 0;        // which file of it (the inode), 0 when not known
  unsigned long long device = 0;       // a device node's device, 0 when not known
  bool writable = false;               // this process may open it for writing; a folder: add names to it
  bool owned = false;                  // this process acts as its owner (its user, or one above the rules)
  bool sticky = false;                 // a folder in which only a name's owner may replace it
  long long size = 0;                  // a regular file's bytes
  long long modified_ns = 0;           // its contents' last change, since the epoch
  long long changed_ns = 0;            // its last change of any kind (contents, name, rights), 0 when not known
};

Facts Look(const std::string& path);
Facts LookOpen(int fd);
// An open file looked at again: its kind, size and times, without which file it is (volume and
// index 0), which cannot change while it is open. For a check made often while the file is read:
// on Windows the volume's serial number is the costly part of a look.
Facts LookOpenAgain(int fd);

// The characters that part the names of a path ("/", or "/\\").
const char* Separators();

// `path` with its symbolic links resolved, the last one too when it leads to a name that is not
// there yet; `path` itself when the system cannot tell.
std::string Resolve(const std::string& path);

// Opens `path` for writing as it is, without waiting for anything (a FIFO that nobody reads is
// refused, not waited on) and without making a terminal the process's own; a regular file is
// emptied, a missing one made. -1 with `why` when it cannot.
int OpenInPlace(const std::string& path, std::string& why);

// A new file in `folder` that goes away with the process unless Place names it: without a name
// where the system can, else under a hidden name made from `base`, within the system's limit for a
// name (`name` then holds its path). It takes the permissions of the file at `like` when there
// is one, else those a new file gets. -1 with `why` when it cannot.
int OpenTemporary(const std::string& folder, const std::string& base, const std::string& like, std::string& name,
                  std::string& why);

// Writes all of `text`; then, with `to_disk`, waits until it is on the disk.
std::string WriteAll(int fd, const std::string& text, bool to_disk);

// Makes the temporary file `fd` (named `name`, or unnamed) the file at `target`, in one step for
// anyone who reads `target`: the old file, or the new one whole. Takes `fd` over: it is closed
// when this returns, and the temporary file is gone when it failed.
std::string Place(int fd, const std::string& name, const std::string& target);

// Another descriptor for the open file of `fd` (standard output, written straight).
int Duplicate(int fd);
// A C stream that writes to `fd`, which it then owns; null when it cannot.
std::FILE* StreamOf(int fd);
void Close(int fd);
// Removes the temporary file's name (unnamed: nothing to do) and closes it.
void Discard(int fd, const std::string& name);

}  // namespace sys
}  // namespace fs

#endif
