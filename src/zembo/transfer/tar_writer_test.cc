/*
 * Checks the tar writer at three depths: the header blocks as bytes, the archive a writer leaves
 * in a descriptor, and what GNU tar makes of that archive. Small helpers build a plain header, cut
 * fields and pax records out of encoded blocks, and run a whole writer over a memory file, so
 * expectations are stated as offsets and octal text. Failures are provoked by content that
 * disagrees with the announced size and by a pipe whose reading end is closed. The GNU tar test
 * runs real commands and extracts below /tmp.
 */
#include "zembo/transfer/tar_writer.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "base/process.h"
#include "base/unique_fd.h"

namespace {

using zembo::kTarBlockBytes;
using zembo::tarHeader;
using zembo::tarWriter;

// The fixed values fit their ustar fields, so when a test changes one member, a pax record that
// appears can be put down to that change. The name and size come from the caller and may need
// records themselves.
tarHeader fileHeader(std::string name, uint64_t size = 0) {
  tarHeader h;
  h.name = std::move(name);
  h.mode = 0644;
  h.uid = 1000;
  h.gid = 1000;
  h.uname = "alice";
  h.gname = "staff";
  h.mtime = 1700000000;
  h.size = size;
  return h;
}

// A value that fills its field has no NUL after it; find then gives npos and the whole width is
// returned, as for a name of exactly 100 bytes.
std::string field(const std::string& block, size_t at, size_t width) {
  std::string f = block.substr(at, width);
  return f.substr(0, f.find('\0'));
}

// The pax records of the blocks, as key=value texts; checks each record's length.
std::vector<std::string> paxRecords(const std::string& blocks) {
  std::vector<std::string> out;
  if (blocks.size() < 2 * kTarBlockBytes || blocks[156] != 'x') return out;
  size_t size = std::stoul(field(blocks, 124, 12), nullptr, 8);
  std::string data = blocks.substr(kTarBlockBytes, size);
  size_t at = 0;
  while (at < data.size()) {
    size_t space = data.find(' ', at);
    size_t length = std::stoul(data.substr(at, space - at));
    std::string record = data.substr(at, length);
    EXPECT_EQ(record.back(), '\n') << record;
    // Drops the length, the space and the final newline. For "15 uid=2097152\n" the space is at 2,
    // so 15 - 3 - 1 = 11 bytes are taken from offset 3: "uid=2097152". The length counts the whole
    // record, its own digits included, so adding it to `at` lands on the next record.
    out.push_back(record.substr(space - at + 1, record.size() - (space - at + 1) - 1));
    at += length;
  }
  return out;
}

std::string archiveOf(const std::vector<std::pair<tarHeader, std::string>>& entries) {
  base::uniqueFd fd(memfd_create("archive", MFD_CLOEXEC));
  tarWriter tw(fd.get());
  for (const auto& [h, content] : entries) {
    EXPECT_FALSE(tw.writeHeader(h).has_value()) << h.name;
    EXPECT_FALSE(tw.write(content).has_value()) << h.name;
  }
  EXPECT_FALSE(tw.finish().has_value());
  // The writer gathers output, so the offset equals the archive's length only after finish has
  // flushed it. pread takes its own offset, which saves rewinding.
  std::string out(static_cast<size_t>(lseek(fd.get(), 0, SEEK_CUR)), '\0');
  EXPECT_EQ(pread(fd.get(), out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  return out;
}

TEST(TarWriter, UstarHeaderFields) {
  tarHeader h = fileHeader("dir/file.txt", 5);
  // The set-uid, set-gid and sticky bits must survive beside the permissions: together these make
  // 07755, written as seven octal digits and a NUL.
  h.mode = 04755 | 02000 | 01000;
  const std::string block = zembo::encodeHeaderBlocks(h);
  ASSERT_EQ(block.size(), kTarBlockBytes);
  EXPECT_EQ(field(block, 0, 100), "dir/file.txt");
  // The explicit length keeps the closing NUL in the comparison; a string built from the bare
  // literal would stop before it. The ids below are 1000, which is 1750 in octal.
  EXPECT_EQ(block.substr(100, 8), std::string("0007755\0", 8));
  EXPECT_EQ(block.substr(108, 8), std::string("0001750\0", 8));
  EXPECT_EQ(block.substr(124, 12), std::string("00000000005\0", 12));
  EXPECT_EQ(block.substr(136, 12), std::string("14524770400\0", 12));
  EXPECT_EQ(block[156], '0');
  // The literal is in two pieces because "\000" would be read as a single octal escape, swallowing
  // the version digits. Six bytes of magic and two of version make 8.
  EXPECT_EQ(block.substr(257, 8), std::string("ustar\0"
                                              "00",
                                              8));
  EXPECT_EQ(field(block, 265, 32), "alice");
  EXPECT_EQ(field(block, 297, 32), "staff");
  EXPECT_EQ(field(block, 345, 155), "");

  // The checksum is the sum of the header's bytes, taken as unsigned, with the checksum field
  // itself counted as eight spaces. It is stored as six octal digits, a NUL and a space.
  std::string blank = block;
  blank.replace(148, 8, 8, ' ');
  unsigned sum = 0;
  for (char c : blank) sum += static_cast<unsigned char>(c);
  EXPECT_EQ(std::stoul(block.substr(148, 6), nullptr, 8), sum);
  EXPECT_EQ(block.substr(154, 2), std::string("\0 ", 2));
}

TEST(TarWriter, SplitsLongPathsWhereUstarCan) {
  const std::string dir120 = std::string(60, 'd') + "/" + std::string(59, 'f');
  const std::string deep = std::string(155, 'p') + "/" + std::string(100, 'n');
  // The longest path that fits is 155 + 1 + 100 = 256 bytes. In the last row the split has to fall
  // at byte 100: the trailing "/" would leave an empty name, and a directory's name must keep that
  // slash, here as "sub/".
  struct {
    std::string path, prefix, name;
    bool fits;
  } cases[] = {
      {"short", "", "short", true},
      {std::string(100, 'a'), "", std::string(100, 'a'), true},
      {dir120, std::string(60, 'd'), std::string(59, 'f'), true},
      {deep, std::string(155, 'p'), std::string(100, 'n'), true},
      {std::string(156, 'p') + "/x", "", "", false},  // prefix too long
      {"a/" + std::string(101, 'n'), "", "", false},  // name too long
      {std::string(120, 'f'), "", "", false},         // no "/" at all
      {std::string(101, 'd') + "/", "", "", false},   // only the trailing "/"
      {std::string(100, 'd') + "/sub/", std::string(100, 'd'), "sub/", true},
  };
  for (const auto& c : cases) {
    auto split = zembo::splitUstarPath(c.path);
    ASSERT_EQ(split.has_value(), c.fits) << c.path;
    if (!split) continue;
    EXPECT_EQ(split->first, c.prefix) << c.path;
    EXPECT_EQ(split->second, c.name) << c.path;
  }
}

TEST(TarWriter, PaxRecordsOnlyForValuesUstarCannotHold) {
  // The rows sit on both sides of the limits. Seven octal digits hold ids up to 2097151, eleven
  // hold sizes up to 8589934591, one byte less than 8 GiB, and a 32-byte owner field holds 31
  // bytes and a NUL. A negative time has no plain octal form.
  struct {
    const char* what;
    void (*change)(tarHeader&);
    std::vector<std::string> records;
  } cases[] = {
      {"plain", [](tarHeader&) {}, {}},
      {"splittable 120-byte path",
       [](tarHeader& h) { h.name = std::string(60, 'd') + "/" + std::string(59, 'f'); },
       {}},
      {"120-byte name",
       [](tarHeader& h) { h.name = std::string(120, 'f'); },
       {"path=" + std::string(120, 'f')}},
      {"UTF-8 name", [](tarHeader& h) { h.name = "caf\xc3\xa9"; }, {"path=caf\xc3\xa9"}},
      {"non-UTF-8 name", [](tarHeader& h) { h.name = "\xff\xfe/x"; }, {"path=\xff\xfe/x"}},
      {"newline in name stays ustar", [](tarHeader& h) { h.name = "a\nb"; }, {}},
      {"UTF-8 user", [](tarHeader& h) { h.uname = "j\xc3\xb6rg"; }, {"uname=j\xc3\xb6rg"}},
      {"32-byte group",
       [](tarHeader& h) { h.gname = std::string(32, 'g'); },
       {"gname=" + std::string(32, 'g')}},
      {"31-byte group", [](tarHeader& h) { h.gname = std::string(31, 'g'); }, {}},
      {"largest ustar uid", [](tarHeader& h) { h.uid = 07777777; }, {}},
      {"large uid", [](tarHeader& h) { h.uid = 07777777 + 1; }, {"uid=2097152"}},
      {"large gid", [](tarHeader& h) { h.gid = 4000000000; }, {"gid=4000000000"}},
      {"8 GiB file", [](tarHeader& h) { h.size = 8ull << 30; }, {"size=8589934592"}},
      {"before 1970", [](tarHeader& h) { h.mtime = -1; }, {"mtime=-1"}},
      {"several",
       [](tarHeader& h) {
         h.name = "\xc3\xa9";
         h.uid = 1u << 30;
       },
       {"path=\xc3\xa9", "uid=1073741824"}},
  };
  for (const auto& c : cases) {
    tarHeader h = fileHeader("plain.txt");
    c.change(h);
    const std::string blocks = zembo::encodeHeaderBlocks(h);
    EXPECT_EQ(paxRecords(blocks), c.records) << c.what;
    // The ustar header is the last block whether or not a pax header and its records precede it,
    // so it is found from the end.
    const std::string ustar = blocks.substr(blocks.size() - kTarBlockBytes);
    EXPECT_EQ(ustar[156], '0') << c.what;
    if (c.records.empty()) {
      EXPECT_EQ(blocks.size(), kTarBlockBytes) << c.what;
    } else {
      EXPECT_EQ(blocks[156], 'x') << c.what;
      EXPECT_EQ(blocks.find("hdrcharset"), std::string::npos) << c.what;
      // The pax header has a name field of its own, which must not carry over these bytes from the
      // entry's name.
      EXPECT_EQ(field(blocks, 0, 100).find_first_of("\x80\xff\n"), std::string::npos) << c.what;
    }
  }
}

TEST(TarWriter, PaxRecordLengthCountsItsOwnDigits) {
  // Around 100 bytes a record's length gains a digit; every length must be exact.
  for (size_t n = 80; n < 110; ++n) {
    // The two bytes outside ASCII force a record even where the path would fit ustar. Without its
    // digits the record has n + 9 bytes: n = 88 gives 97 + 2 = 99, while n = 89 gives 98 + 3 =
    // 101, so a length of 100 never occurs.
    tarHeader h = fileHeader(std::string(n, 'x') + "\xc3\xa9");
    auto records = paxRecords(zembo::encodeHeaderBlocks(h));
    ASSERT_EQ(records.size(), 1u) << n;
    EXPECT_EQ(records[0], "path=" + h.name) << n;
  }
}

TEST(TarWriter, RefusesContentThatDisagreesWithTheHeader) {
  base::uniqueFd fd(memfd_create("archive", MFD_CLOEXEC));
  {
    tarWriter tw(fd.get());
    ASSERT_FALSE(tw.writeHeader(fileHeader("a", 3)).has_value());
    auto tooLong = tw.write("abcd");
    ASSERT_TRUE(tooLong.has_value());
    EXPECT_NE(tooLong->message().find("write too long"), std::string::npos);
  }
  {
    tarWriter tw(fd.get());
    ASSERT_FALSE(tw.writeHeader(fileHeader("a", 3)).has_value());
    ASSERT_FALSE(tw.write("ab").has_value());
    EXPECT_EQ(tw.remaining(), 1u);
    // One announced byte is still missing, so neither a new entry nor the end of the archive may
    // follow; either would leave a header whose size is untrue.
    EXPECT_TRUE(tw.writeHeader(fileHeader("b")).has_value());
    EXPECT_TRUE(tw.finish().has_value());
  }
}

TEST(TarWriter, ArchiveEndsWithPaddingAndTwoZeroBlocks) {
  const std::string archive =
      archiveOf({{fileHeader("a", 3), "abc"}, {fileHeader("b", 512), std::string(512, 'b')}});
  // The 3-byte entry takes a header and one padded block; the 512-byte entry takes a header and
  // one full block with no padding. With the two zero blocks that makes 6 * 512 = 3072 bytes.
  ASSERT_EQ(archive.size(), 4 * kTarBlockBytes + 2 * kTarBlockBytes);
  EXPECT_EQ(archive.substr(kTarBlockBytes, 4), std::string("abc\0", 4));
  EXPECT_EQ(archive.substr(archive.size() - 2 * kTarBlockBytes),
            std::string(2 * kTarBlockBytes, '\0'));
}

TEST(TarWriter, NoticesThatTheReaderIsGone) {
  base::ignoreSigpipe();  // as zembo does, so the write fails with EPIPE
  auto ends = base::makePipe();
  ASSERT_TRUE(ends.ok());
  ends->first.reset();
  tarWriter tw(ends->second.get());
  ASSERT_FALSE(tw.writeHeader(fileHeader("a")).has_value());  // still buffered
  // The small header reaches the pipe only when finish flushes, so the failure shows here. It also
  // sticks: the next header is refused.
  EXPECT_TRUE(tw.finish().has_value());
  EXPECT_TRUE(tw.readerGone());
  EXPECT_TRUE(tw.writeHeader(fileHeader("b")).has_value());
}

std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  // A directory that cannot be opened gives an empty set, which then fails the comparison in the
  // caller.
  while (struct dirent* e = d ? readdir(d) : nullptr) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.insert(n);
  }
  if (d) closedir(d);
  return names;
}

// GNU tar is the far side; whatever its locale, names arrive as the bytes they
// were and it says nothing about them.
TEST(TarWriter, GnuTarExtractsNamesByteForByteQuietly) {
  const std::vector<std::string> names = {"caf\xc3\xa9", "\xff\xfe-latin1-\xe9", "new\nline",
                                          std::string(120, 'L'), "plain"};
  std::vector<std::pair<tarHeader, std::string>> entries;
  // Each file holds its own name as content, which ties the extracted bytes to the entry they came
  // from.
  for (const auto& n : names) entries.push_back({fileHeader(n, n.size()), n});
  tarHeader dir = fileHeader("\xe9t\xe9/");
  dir.typeflag = '5';
  dir.mode = 0755;
  entries.push_back({dir, ""});
  const std::string archive = archiveOf(entries);

  for (const char* locale : {"C", "C.UTF-8"}) {
    char tmpl[] = "/tmp/tar_writer_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dirPath = tmpl;
    std::string err;
    base::command tar{.program = "env",
                      .args = {"LC_ALL=" + std::string(locale), "tar", "xpf", "-", "-C", dirPath}};
    tar.in = base::stdio::text(archive);
    tar.err = base::stdio::capture();
    EXPECT_FALSE(base::runCommand(tar, nullptr, &err).has_value()) << locale;
    EXPECT_EQ(err, "") << locale;
    std::set<std::string> expected(names.begin(), names.end());
    // The archive marks the directory with a trailing "/", but readdir reports the bare name.
    expected.insert("\xe9t\xe9");
    EXPECT_EQ(namesIn(dirPath), expected) << locale;
    std::ifstream in(dirPath + "/caf\xc3\xa9");
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "caf\xc3\xa9") << locale;
    base::runCommand({.program = "rm", .args = {"-rf", dirPath}});
  }
}

}  // namespace
