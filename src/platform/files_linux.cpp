#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.hpp"
#include "platform/files_posix.hpp"

namespace kelto {

// On Linux fsync returns once the disk holds the data, its write cache
// flushed too.
bool flush_to_disk(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

timespec modified_at(const struct stat& info) { return info.st_mtim; }

// Linux file systems take any name but "." and ".." and keep case.
FileNameRules native_file_name_rules() { return {}; }

}  // namespace kelto
