#include "runtime/files.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "runtime/codepage.h"
#include "runtime/errors.h"
#include "runtime/os.h"

namespace rt {
namespace {

struct OpenFile {
  int fd = -1;
  FileMode mode = FileMode::binary;
  bool readable = false;
  bool writable = false;
  bool known = false;  // which file it is: device and inode
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t position = 0;  // every transfer moves it through here
};

// Touched by the program thread only, and by the main thread once the program
// thread has ended.
std::map<FileNumber, OpenFile> table;

// The pointer leads into the map's own node: it survives other insertions but not the erasure of
// this number.
OpenFile* bound(FileNumber number) {
  auto it = table.find(number);
  return it == table.end() ? nullptr : &it->second;
}

// The checks that come before any transfer; raises the error of the first that fails.
OpenFile* ready(FileNumber number, bool for_writing) {
  OpenFile* file = bound(number);
  if (!file) {
    raise_error(error::bad_file_name_or_number);
    return nullptr;
  }
  if (file->mode != FileMode::binary) {
    raise_error(error::bad_file_mode);
    return nullptr;
  }
  if (for_writing ? !file->writable : !file->readable) {
    raise_error(error::path_file_access_error);
    return nullptr;
  }
  return file;
}

// Another number is bound to the same file, or may be: one of the two is not known.
bool shared_with_another_number(const OpenFile& file) {
  for (const auto& [number, other] : table) {
    if (other.fd != file.fd &&
        (!file.known || !other.known || (other.device == file.device && other.inode == file.inode))) {
      return true;
    }
  }
  return false;
}

// One read or write request at the file's position, which it moves on by
// what was moved; the system's result as it stands.
ssize_t read_moving(OpenFile& file, std::span<std::uint8_t> target) {
  const ssize_t got = os().read(file.fd, target.data(), target.size());
  if (got > 0) file.position += static_cast<std::uint64_t>(got);
  return got;
}

ssize_t write_moving(OpenFile& file, std::span<const std::uint8_t> source) {
  const ssize_t put = os().write(file.fd, source.data(), source.size());
  if (put > 0) file.position += static_cast<std::uint64_t>(put);
  return put;
}

// One attempt of an open with the access `access`; the descriptor, or -1 and
// errno. A missing file is made under the name itself only, and a link that
// may not be gone through gives EACCES. The open does not wait for the other
// end of a FIFO; the transfers then wait as usual.
int open_attempt(const char* path, int access, LastLink last_link) {
  const int flags = access | O_NONBLOCK;
  int fd = os().open(path, flags | O_CREAT | O_NOFOLLOW, 0666);
  if (fd < 0 && errno == ELOOP) {
    if (last_link == LastLink::follow) {
      // A link: followed to a file that exists; a dangling one makes nothing.
      fd = os().open(path, flags, 0);
      if (fd < 0 && errno == ENOENT) errno = EACCES;
    } else {
      // A link where the name ends, not a loop of links on the way to it.
      struct stat entry;
      if (os().lstat(path, &entry) == 0 && S_ISLNK(entry.st_mode)) errno = EACCES;
    }
  }
  if (fd < 0) return -1;
  if (os().fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    os().close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

// open_file passes O_CREAT, so ENOENT does not mean a missing file there but a missing folder on
// the way to it; hence the path error.
int open_error_number(int os_error) {
  switch (os_error) {
    case ENOENT: case ENOTDIR: case ELOOP:
      return error::path_not_found;
    case EACCES: case EPERM: case EROFS: case ETXTBSY: case EISDIR:
      return error::permission_denied;
    case ENXIO: case ENODEV: case ENOMEDIUM:
      return error::device_unavailable;
    case ENAMETOOLONG:
      return error::bad_file_name;
    default:
      return error::file_not_found;
  }
}

int transfer_error_number(int os_error) {
  if (os_error == EACCES || os_error == EPERM) return error::permission_denied;
  return error::path_file_access_error;
}

bool file_exists(const ByteString& name) {
  if (pending_error()) return false;
  const auto path = name_to_path(name);
  if (!path) return false;
  struct stat entry, target;
  if (os().lstat(path->c_str(), &entry) != 0) return false;
  if (S_ISLNK(entry.st_mode)) return !(os().stat(path->c_str(), &target) == 0 && S_ISDIR(target.st_mode));
  return !S_ISDIR(entry.st_mode);
}

// Gaps are filled first: with 1, 2 and 4 in use the result is 3. Two calls with no open between
// them give the same number.
FileNumber free_file_number() {
  FileNumber number = 1;
  while (table.count(number)) ++number;
  return number;
}

void open_file(const ByteString& name, FileMode mode, FileNumber number, OnOpen on_open, LastLink last_link) {
  if (number < 1) return raise_error(error::bad_file_name_or_number);
  if (bound(number)) return raise_error(error::file_already_open);
  const auto path = name_to_path(name);
  if (!path) return raise_error(error::bad_file_name);

  struct Attempt {
    int flags;
    bool readable, writable;
  };
  static constexpr Attempt attempts[] = {
      {O_RDWR, true, true}, {O_RDONLY, true, false}, {O_WRONLY, false, true}};
  int last_error = 0;
  for (const Attempt& attempt : attempts) {
    const int fd = open_attempt(path->c_str(), attempt.flags, last_link);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    // What was opened; if the descriptor cannot tell, the name just opened.
    struct stat info;
    const bool known = os().fstat(fd, &info) == 0 || os().stat(path->c_str(), &info) == 0;
    // Linux lets a folder be opened for reading only; it is never a file here.
    if (!attempt.writable && (!known || S_ISDIR(info.st_mode))) {
      last_error = known ? EISDIR : errno;
      os().close(fd);
      continue;
    }
    OpenFile file{fd, mode, attempt.readable, attempt.writable, known};
    if (known) {
      file.device = info.st_dev;
      file.inode = info.st_ino;
    }
    // A file open under another number, or one that may be (the tape image under
    // a second name): bound as a file that can only be read.
    if (shared_with_another_number(file)) file.writable = false;
    table[number] = file;
    // An empty file needs no truncation, and ext4 would flush the new file at
    // its close if it got one.
    if (on_open == OnOpen::truncate && file.writable && !(known && info.st_size == 0) &&
        os().ftruncate(fd, 0) != 0) {
      raise_error(transfer_error_number(errno));
    }
    return;
  }
  raise_error(open_error_number(last_error));
}

std::uint64_t file_length(FileNumber number) {
  OpenFile* file = bound(number);
  if (!file) {
    raise_error(error::bad_file_name_or_number);
    return 0;
  }
  struct stat info;
  if (os().fstat(file->fd, &info) != 0) {
    raise_error(error::bad_file_mode);
    return 0;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

void get_bytes(FileNumber number, std::span<std::uint8_t> target) {
  OpenFile* file = ready(number, false);
  if (!file) return;
  const ssize_t got = read_moving(*file, target);
  if (got < 0) return raise_error(transfer_error_number(errno));
  std::memset(target.data() + got, 0, target.size() - static_cast<std::size_t>(got));
}

void put_bytes(FileNumber number, std::span<const std::uint8_t> source) {
  OpenFile* file = ready(number, true);
  if (!file) return;
  const ssize_t put = write_moving(*file, source);
  if (put < 0) return raise_error(transfer_error_number(errno));
  if (static_cast<std::size_t>(put) < source.size()) raise_error(error::path_file_access_error);
}

void put_string(FileNumber number, const ByteString& bytes) {
  put_bytes(number, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

void close_file(FileNumber number) {
  auto it = table.find(number);
  if (it == table.end()) return;
  os().close(it->second.fd);  // a failure to close is of no use to anyone here
  // The entry goes whatever close returned, so the number can be bound again.
  table.erase(it);
}

// Works by name and does not consult the table: a file that is still open loses its name, but its
// number keeps working on the content until it is closed.
void delete_file(const ByteString& name) {
  if (const auto path = name_to_path(name)) os().unlink(path->c_str());
}

void close_all_files() {
  for (const auto& [number, file] : table) os().close(file.fd);
  table.clear();
}

std::int64_t read_block(FileNumber number, std::span<std::uint8_t> target) {
  OpenFile* file = bound(number);
  if (!file || !file->readable) return -1;
  return read_moving(*file, target);
}

std::int64_t write_block(FileNumber number, std::span<const std::uint8_t> source) {
  OpenFile* file = bound(number);
  if (!file || !file->writable) return -1;
  return write_moving(*file, source);
}

bool unread(FileNumber number, std::uint64_t count) {
  OpenFile* file = bound(number);
  if (!file || count > file->position) return false;
  if (count == 0) return true;
  const auto back = static_cast<off_t>(file->position - count);
  if (os().lseek(file->fd, back, SEEK_SET) != back) return false;
  file->position -= count;
  return true;
}

bool at_end_of_file(FileNumber number) {
  OpenFile* file = bound(number);
  struct stat info;
  return file && os().fstat(file->fd, &info) == 0 && file->position >= static_cast<std::uint64_t>(info.st_size);
}

}  // namespace rt
