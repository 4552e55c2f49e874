#include "runtime/os.h"

#include <fcntl.h>
#include <unistd.h>

namespace rt {
namespace {
PosixOs posix;
Os* current = &posix;
}  // namespace

int PosixOs::open(const char* path, int flags, mode_t mode) {
  return ::open(path, flags | O_CLOEXEC, mode);
}
ssize_t PosixOs::read(int fd, void* buffer, size_t count) { return ::read(fd, buffer, count); }
ssize_t PosixOs::write(int fd, const void* buffer, size_t count) {
  return ::write(fd, buffer, count);
}
int PosixOs::fstat(int fd, struct stat* info) { return ::fstat(fd, info); }
int PosixOs::stat(const char* path, struct stat* info) { return ::stat(path, info); }
int PosixOs::lstat(const char* path, struct stat* info) { return ::lstat(path, info); }
int PosixOs::unlink(const char* path) { return ::unlink(path); }
int PosixOs::ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
off_t PosixOs::lseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int PosixOs::fcntl(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }
int PosixOs::close(int fd) { return ::close(fd); }

Os& os() { return *current; }

// Ownership does not pass: the replacement must outlive its use, and handing the returned pointer
// back restores the earlier state.
Os* set_os(Os* replacement) {
  Os* previous = current;
  current = replacement ? replacement : &posix;
  return previous;
}

}  // namespace rt
