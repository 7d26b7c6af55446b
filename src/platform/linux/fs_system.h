// Linux's side of the file system's calls that the signal handlers need.
#ifndef TABURNER_PLATFORM_LINUX_FS_SYSTEM_H
#define TABURNER_PLATFORM_LINUX_FS_SYSTEM_H

namespace fs {
namespace sys {

// Removes the temporary files that have a name at this moment. Safe in a signal handler: for a
// signal that ends the process without the run's own way out.
void RemoveNamedTemporaries();

}  // namespace sys
}  // namespace fs

#endif
