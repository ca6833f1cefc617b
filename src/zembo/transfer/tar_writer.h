// Writes a tar archive to a descriptor as it goes: POSIX ustar headers, and a
// pax extended header ahead of an entry whose values do not fit ustar (a path
// that cannot be split into prefix and name, bytes outside ASCII in a path or
// an owner name, a size, id or time too large for its octal field). Names are
// written as the bytes they are, with no character set conversion and no
// "hdrcharset" record, so GNU tar takes them unchanged and without a warning.
//
//   tarWriter tw(fd);
//   tw.writeHeader(h);  tw.write(content);  ...  tw.finish();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "zembo/transfer/tar_header.h"

namespace zembo {

inline constexpr size_t kTarBlockBytes = 512;

// The blocks that go ahead of an entry's content: the pax extended header with
// its records when one is needed, then the ustar header.
std::string encodeHeaderBlocks(const tarHeader& h);

// ustar splits a path of up to 256 bytes at a "/" into a prefix of at most 155
// bytes and a name of at most 100; nullopt when there is no such "/".
// A path of at most 100 bytes has an empty prefix.
std::optional<std::pair<std::string_view, std::string_view>> splitUstarPath(std::string_view path);

class tarWriter {
 public:
  // Writes into `fd`, which stays the caller's. Output is gathered into
  // blocks of kOutputBytes, so small entries do not cost a write each.
  explicit tarWriter(int fd);

  // Starts an entry. Refused when the entry before has not got all the bytes
  // its header announced.
  base::maybeError writeHeader(const tarHeader& h);

  // Content of the current entry; refuses more bytes than its header's size.
  base::maybeError write(std::string_view data);

  // Bytes the current entry still expects.
  uint64_t remaining() const { return remaining_; }

  // Pads the last entry, writes the end-of-archive marker and flushes.
  base::maybeError finish();

  // True once a write failed because nobody reads the descriptor any more.
  bool readerGone() const { return readerGone_; }

 private:
  static constexpr size_t kOutputBytes = 128 * 1024;

  base::maybeError closeEntry();
  base::maybeError emit(std::string_view data);
  base::maybeError flush();
  base::maybeError writeOut(std::string_view data);

  int fd_;
  std::vector<char> out_;
  size_t used_ = 0;
  std::string entryName_;
  uint64_t remaining_ = 0;
  uint64_t padding_ = 0;
  std::optional<base::error> broken_;
  bool readerGone_ = false;
};

}  // namespace zembo
