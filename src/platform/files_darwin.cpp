#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.hpp"
#include "platform/files_posix.hpp"

namespace kelto {

// On macOS fsync hands the data to the disk, which may keep it in its own
// cache through a power loss; F_FULLFSYNC asks the disk to write that cache
// out as well. A file system that has no such request (an SMB share
// answers ENOTSUP; ENOTTY and EINVAL say the same) gets the fsync it has.
bool flush_to_disk(int fd) {
  while (::fcntl(fd, F_FULLFSYNC) == -1) {
    if (errno == EINTR) continue;
    if (errno != ENOTSUP && errno != ENOTTY && errno != EINVAL) return false;
    while (::fsync(fd) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }
  return true;
}

timespec modified_at(const struct stat& info) { return info.st_mtimespec; }

// APFS and HFS+ fold case unless a volume was made case-sensitive, and
// Finder-made volumes almost never are: names that differ only in case are
// taken for one file. Any other name but "." and ".." is taken.
FileNameRules native_file_name_rules() { return {.case_folded = true}; }

}  // namespace kelto
