// The file table: files open for binary access under small numbers from 1, with
// the access each open obtained and its own position. Every OS failure becomes
// a run-time error number here, in one place.
#pragma once
#include <cstdint>
#include <span>

#include "runtime/byte_string.h"

namespace rt {

using FileNumber = std::int32_t;

enum class FileMode { binary };

// What an open does to the older content of a file that it gets with write
// access. An open never gets write access to a file that is open under another
// number (or could be: when which file it is cannot be told), so neither
// truncation nor any write reaches that file through the new number.
enum class OnOpen { keep, truncate };

// Whether an open goes through a symbolic link that is the name's last part to
// the file it leads to. No open ever creates a file through a link.
enum class LastLink { follow, refuse };

// An entry of exactly that name exists and is not a folder; a symbolic link is
// such an entry, dangling or not, unless it leads to a folder.
bool file_exists(const ByteString& name);
// The lowest number from 1 that no open file is bound to; reserves nothing.
FileNumber free_file_number();
// Read and write where allowed, else read only, else write only; a missing file
// is created empty; the position starts at the first byte. A link the open may
// not go through is a name it may not open; no open waits for the other end of
// a FIFO.
void open_file(const ByteString& name, FileMode mode, FileNumber number, OnOpen on_open = OnOpen::keep,
               LastLink last_link = LastLink::follow);
// The current length; 0 on failure.
std::uint64_t file_length(FileNumber number);
// One read request at the current position; what the end of the file leaves
// unfilled becomes 0, which is no error. A failure leaves the target alone.
void get_bytes(FileNumber number, std::span<std::uint8_t> target);
// One write request at the current position; a short write is an error.
void put_bytes(FileNumber number, std::span<const std::uint8_t> source);
void put_string(FileNumber number, const ByteString& bytes);
// Passes over a number that no open file is bound to; raises nothing.
void close_file(FileNumber number);
// Removes the one file of exactly that name, if the file system lets it; reports nothing.
void delete_file(const ByteString& name);
void close_all_files();

// Bulk transfer for the sample loop. Each is one request at the current position
// that raises nothing: the bytes moved, or -1 when the file cannot be read (or
// written) or the request failed. The caller then goes on byte by byte.
std::int64_t read_block(FileNumber number, std::span<std::uint8_t> target);
std::int64_t write_block(FileNumber number, std::span<const std::uint8_t> source);
// Moves the position back over the last `count` bytes read, so that the next
// read gets them as the file holds them then; false, with the position as it
// was, when the file cannot move back. Raises nothing.
bool unread(FileNumber number, std::uint64_t count);
// The position is at or past the file's current length; false when the length
// cannot be taken. Raises nothing.
bool at_end_of_file(FileNumber number);

// The error numbers for a failed open and for a failed read or write.
int open_error_number(int os_error);
int transfer_error_number(int os_error);

}  // namespace rt
