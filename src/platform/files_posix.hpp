// files on POSIX: what Linux and macOS do each their own way under
// files_posix.cpp (files_linux.cpp, files_darwin.cpp). For the platform's own
// files only.
#pragma once

#include <sys/stat.h>

#include <ctime>

namespace kelto {

// Flushes what was written to fd, a file's or a folder's, to the disk
// itself, riding out interruptions; false, with errno set, when that fails.
bool flush_to_disk(int fd);

// When the file stat described was last modified: st_mtim on Linux,
// st_mtimespec on macOS.
timespec modified_at(const struct stat& info);

}  // namespace kelto
