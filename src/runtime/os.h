// The one seam between the file table and the operating system. Each call is
// the POSIX call of the same name and reports a failure the same way (-1 and
// errno); tests put in an Os that fails the calls they choose.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

namespace rt {

class Os {
 public:
  virtual ~Os() = default;
  virtual int open(const char* path, int flags, mode_t mode) = 0;
  virtual ssize_t read(int fd, void* buffer, size_t count) = 0;
  virtual ssize_t write(int fd, const void* buffer, size_t count) = 0;
  virtual int fstat(int fd, struct stat* info) = 0;
  virtual int stat(const char* path, struct stat* info) = 0;
  virtual int lstat(const char* path, struct stat* info) = 0;
  virtual int unlink(const char* path) = 0;
  virtual int ftruncate(int fd, off_t length) = 0;
  virtual off_t lseek(int fd, off_t offset, int whence) = 0;
  virtual int fcntl(int fd, int command, int argument) = 0;
  virtual int close(int fd) = 0;
};

class PosixOs : public Os {
 public:
  int open(const char* path, int flags, mode_t mode) override;
  ssize_t read(int fd, void* buffer, size_t count) override;
  ssize_t write(int fd, const void* buffer, size_t count) override;
  int fstat(int fd, struct stat* info) override;
  int stat(const char* path, struct stat* info) override;
  int lstat(const char* path, struct stat* info) override;
  int unlink(const char* path) override;
  int ftruncate(int fd, off_t length) override;
  off_t lseek(int fd, off_t offset, int whence) override;
  int fcntl(int fd, int command, int argument) override;
  int close(int fd) override;
};

Os& os();
// Puts in another Os (null: the POSIX one again); returns the one it replaced.
Os* set_os(Os* replacement);

}  // namespace rt
