// ustar and pax encoding, and the buffered writer; see tar_writer.h.
#include "zembo/transfer/tar_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/sys_error.h"

namespace zembo {

namespace {

constexpr size_t kNameBytes = 100;
constexpr size_t kPrefixBytes = 155;
constexpr size_t kOwnerNameBytes = 32;  // with its terminating NUL
// Seven and eleven octal digits are what 8 and 12 byte fields hold beside their NUL: up to
// 2097151, and one byte short of 8 GiB.
constexpr uint64_t kMaxOctal7 = 07777777;
constexpr uint64_t kMaxOctal11 = 077777777777;
constexpr size_t kEndMarkerBytes = 2 * kTarBlockBytes;

// Offsets and widths of the ustar header fields.
struct field {
  size_t at, width;
};
constexpr field kName{0, 100}, kMode{100, 8}, kUid{108, 8}, kGid{116, 8}, kSize{124, 12},
    kMtime{136, 12}, kChksum{148, 8}, kTypeflag{156, 1}, kMagic{257, 6}, kVersion{263, 2},
    kUname{265, 32}, kGname{297, 32}, kDevmajor{329, 8}, kDevminor{337, 8}, kPrefix{345, 155};

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

size_t paddingFor(uint64_t size) {
  // The outer remainder turns a full block into none: size 512 needs 0 bytes, 513 needs 511.
  return (kTarBlockBytes - size % kTarBlockBytes) % kTarBlockBytes;
}

void putText(std::string& block, field f, std::string_view text) {
  // Replaces as many bytes as it inserts, so the block keeps its length. Text as wide as the field
  // leaves no NUL after it.
  block.replace(f.at, std::min(f.width, text.size()), text.substr(0, f.width));
}

// Zero-padded octal digits filling all but the last byte of the field, then NUL.
void putOctal(std::string& block, field f, uint64_t value) {
  // Digits that do not fit are dropped silently, so large values must go through fitNumber first.
  for (size_t i = f.width - 1; i-- > 0;) {
    block[f.at + i] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
  block[f.at + f.width - 1] = '\0';
}

void putChecksum(std::string& block) {
  // The sum is defined with the checksum field itself read as eight spaces, so they go in before
  // adding. The largest possible sum, 512 times 255, still fits six octal digits.
  block.replace(kChksum.at, kChksum.width, kChksum.width, ' ');
  uint64_t sum = 0;
  for (char c : block) sum += static_cast<unsigned char>(c);
  putOctal(block, {kChksum.at, 7}, sum);  // six digits, NUL, and the space left in place
}

// "<length> <key>=<value>\n", where the length counts its own digits too.
std::string paxRecord(std::string_view key, std::string_view value) {
  // The 3 stands for the space, the "=" and the newline.
  const size_t rest = key.size() + value.size() + 3;
  size_t length = rest;
  // Repeats until the length agrees with its own digit count. With rest 98 it goes from 98 to 100
  // to 101, and 98 plus three digits is 101, so it stops.
  for (;;) {
    size_t next = rest + std::to_string(length).size();
    if (next == length) break;
    length = next;
  }
  return std::to_string(length) + " " + std::string(key) + "=" + std::string(value) + "\n";
}

// A printable ASCII stand-in for a text carried in pax records, for readers
// that only know ustar.
std::string asciiStandIn(std::string_view text, size_t width) {
  std::string out(text.substr(0, width));
  // Works byte by byte, so a two-byte UTF-8 character becomes two underscores; slashes stay.
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '_';
  }
  return out;
}

// The values ustar takes as they are, and pax records for the others.
struct fitted {
  tarHeader ustar;
  std::string prefix;
  std::string records;
};

void fitPath(const tarHeader& h, fitted& f) {
  // A non-ASCII path goes into a record even when it is short enough for the name field. The split
  // parts are views into h.name, not into the copy being changed.
  auto split = isAscii(h.name) ? splitUstarPath(h.name) : std::nullopt;
  if (split) {
    f.prefix = std::string(split->first);
    f.ustar.name = std::string(split->second);
    return;
  }
  f.records += paxRecord("path", h.name);
  f.ustar.name = asciiStandIn(h.name, kNameBytes);
}

void fitOwnerName(std::string_view key, std::string& name, fitted& f) {
  // The limit leaves room for the NUL: 31 characters fit, 32 go into a record and leave the field
  // empty.
  if (isAscii(name) && name.size() < kOwnerNameBytes) return;
  f.records += paxRecord(key, name);
  name.clear();
}

void fitNumber(std::string_view key, uint64_t& value, uint64_t max, fitted& f) {
  if (value <= max) return;
  // A uid of 2097152 is recorded in decimal and its octal field becomes 0. The record has to be
  // made before the value is cleared.
  f.records += paxRecord(key, std::to_string(value));
  value = 0;
}

fitted fit(const tarHeader& h) {
  fitted f{h, "", ""};
  fitPath(h, f);
  fitNumber("uid", f.ustar.uid, kMaxOctal7, f);
  fitNumber("gid", f.ustar.gid, kMaxOctal7, f);
  fitOwnerName("uname", f.ustar.uname, f);
  fitOwnerName("gname", f.ustar.gname, f);
  fitNumber("size", f.ustar.size, kMaxOctal11, f);
  // Kept apart from fitNumber because the time is signed: a negative one turned into uint64_t
  // would be recorded as a huge positive number.
  if (h.mtime < 0 || static_cast<uint64_t>(h.mtime) > kMaxOctal11) {
    f.records += paxRecord("mtime", std::to_string(h.mtime));
    f.ustar.mtime = 0;
  }
  return f;
}

// Expects values that already fit their fields, as fit leaves them; nothing is checked here.
std::string ustarBlock(const tarHeader& h, std::string_view prefix) {
  std::string block(kTarBlockBytes, '\0');
  putText(block, kName, h.name);
  putOctal(block, kMode, h.mode);
  putOctal(block, kUid, h.uid);
  putOctal(block, kGid, h.gid);
  putOctal(block, kSize, h.size);
  putOctal(block, kMtime, static_cast<uint64_t>(h.mtime));
  block[kTypeflag.at] = h.typeflag;
  putText(block, kMagic, std::string_view("ustar\0", 6));
  putText(block, kVersion, "00");
  putText(block, kUname, h.uname);
  putText(block, kGname, h.gname);
  putOctal(block, kDevmajor, h.devmajor);
  putOctal(block, kDevminor, h.devminor);
  putText(block, kPrefix, prefix);
  // Must come last, since the sum covers all the other fields.
  putChecksum(block);
  return block;
}

std::string paxBlocks(const fitted& f, std::string_view path) {
  // Drops a directory's final slash, or the leaf would be empty: "src/lib/" gives "lib" and the
  // name "PaxHeaders/lib".
  std::string_view leaf = path.substr(0, path.size() - (path.ends_with('/') ? 1 : 0));
  leaf = leaf.substr(leaf.rfind('/') == std::string_view::npos ? 0 : leaf.rfind('/') + 1);
  tarHeader x;
  x.name = asciiStandIn("PaxHeaders/" + std::string(leaf), kNameBytes);
  x.typeflag = 'x';
  x.mode = 0644;
  x.size = f.records.size();
  // Takes the fitted time, which is within octal range where the entry's own may not be.
  x.mtime = f.ustar.mtime;
  std::string out = ustarBlock(x, "");
  out += f.records;
  // The entry's ustar block follows and has to start on a block boundary.
  out.append(paddingFor(f.records.size()), '\0');
  return out;
}

}  // namespace

std::optional<std::pair<std::string_view, std::string_view>> splitUstarPath(std::string_view path) {
  if (path.size() <= kNameBytes) return std::pair{std::string_view(), path};
  // Searches from the rightmost slash a prefix can reach, as the longest prefix leaves the
  // shortest name. The slash itself goes into neither part: with 150 bytes and a slash at 120, the
  // prefix has 120 and the name 29. Stopping above 0 avoids an empty prefix, which would lose a
  // leading slash.
  for (size_t i = std::min(kPrefixBytes, path.size() - 1); i > 0; --i) {
    if (path[i] != '/') continue;
    const size_t nameLength = path.size() - i - 1;
    if (nameLength > kNameBytes) break;  // a shorter prefix only makes the name longer
    // A directory's final slash would leave an empty name, so the search moves on to the left.
    if (nameLength > 0) return std::pair{path.substr(0, i), path.substr(i + 1)};
  }
  return std::nullopt;
}

std::string encodeHeaderBlocks(const tarHeader& h) {
  fitted f = fit(h);
  std::string out = f.records.empty() ? "" : paxBlocks(f, h.name);
  out += ustarBlock(f.ustar, f.prefix);
  return out;
}

tarWriter::tarWriter(int fd) : fd_(fd), out_(kOutputBytes) {}

base::maybeError tarWriter::writeHeader(const tarHeader& h) {
  // Pads the previous entry first, and refuses the new header while that entry still lacks data.
  if (auto failed = closeEntry()) return failed;
  entryName_ = h.name;
  // Counts the real size, even where the ustar field holds 0 and a pax record carries it.
  remaining_ = h.size;
  padding_ = paddingFor(h.size);
  return emit(encodeHeaderBlocks(h));
}

base::maybeError tarWriter::write(std::string_view data) {
  if (broken_) return broken_;
  // An overlong piece is refused whole: none of it is sent and the count stays as it was.
  if (data.size() > remaining_) {
    return base::error("archive entry " + entryName_ + ": write too long: more bytes than the " +
                       "size in its header");
  }
  remaining_ -= data.size();
  return emit(data);
}

base::maybeError tarWriter::finish() {
  base::maybeError failed = closeEntry();
  // Left out when the last entry is incomplete, so the archive does not end as if it were whole.
  if (!failed) failed = emit(std::string(kEndMarkerBytes, '\0'));
  base::maybeError flushed = flush();  // what is complete goes out even when the end cannot
  return failed ? failed : flushed;
}

base::maybeError tarWriter::closeEntry() {
  if (broken_) return broken_;
  if (remaining_ > 0) {
    return base::error("archive entry " + entryName_ + ": " + std::to_string(remaining_) +
                       " bytes missing of the size in its header");
  }
  const size_t pad = padding_;
  // Cleared before writing, so closing the same entry again adds no second padding.
  padding_ = 0;
  return pad > 0 ? emit(std::string(pad, '\0')) : std::nullopt;
}

base::maybeError tarWriter::emit(std::string_view data) {
  if (broken_) return broken_;
  if (used_ + data.size() > out_.size()) {
    if (auto failed = flush()) return failed;
    // A piece as large as the buffer skips the copy. The flush above has already sent the older
    // bytes, so the order holds; a smaller piece now fits in the emptied buffer.
    if (data.size() >= out_.size()) return writeOut(data);
  }
  std::memcpy(out_.data() + used_, data.data(), data.size());
  used_ += data.size();
  return used_ == out_.size() ? flush() : std::nullopt;
}

base::maybeError tarWriter::flush() {
  if (broken_) return broken_;
  std::string_view pending(out_.data(), used_);
  // The view still covers the old bytes. If writing them fails they are not kept, and broken_
  // stops later output from following the gap.
  used_ = 0;
  return writeOut(pending);
}

base::maybeError tarWriter::writeOut(std::string_view data) {
  // A pipe may take only part of the data, so the loop goes on with what is left.
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // EPIPE arrives here only if SIGPIPE does not end the process first. The flag tells a reader
      // that left from other write errors.
      readerGone_ = n < 0 && errno == EPIPE;
      // The error is kept, and later calls return it without writing again.
      broken_ = base::error(std::string("writing the archive: ") +
                            (n < 0 ? base::errnoText(errno) : "nothing written"));
      return broken_;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return std::nullopt;
}

}  // namespace zembo
