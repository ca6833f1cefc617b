// Header values from a file's status; see tar_header.h.
#include "zembo/transfer/tar_header.h"

#include <grp.h>
#include <pwd.h>
#include <sys/sysmacros.h>

#include <ctime>
#include <vector>

namespace zembo {

namespace {

constexpr long kHalfSecondNs = 500'000'000;

// A symbolic link would end in the last error, so the status must come from a call that follows
// links.
base::result<char> typeflagOf(mode_t mode) {
  if (S_ISREG(mode)) return '0';
  if (S_ISDIR(mode)) return '5';
  if (S_ISCHR(mode)) return '3';
  if (S_ISBLK(mode)) return '4';
  if (S_ISFIFO(mode)) return '6';
  if (S_ISSOCK(mode)) return base::error("sockets cannot be archived");
  return base::error("file type " + std::to_string(mode & S_IFMT) + " cannot be archived");
}

// getpwuid_r / getgrgid_r with a buffer that grows when the entry needs it.
template <class entry, class lookup>
std::string nameById(unsigned id, lookup fn) {
  // Each ERANGE makes the buffer four times larger, so the eight tries run from 1 KiB to 16 MiB
  // before the name is given up as empty.
  std::vector<char> buf(1024);
  for (int tries = 0; tries < 8; ++tries) {
    entry e, *found = nullptr;
    int rc = fn(id, &e, buf.data(), buf.size(), &found);
    if (rc == ERANGE) {
      buf.resize(buf.size() * 4);
      continue;
    }
    // A failed lookup and an id without an entry look the same to the caller: an empty name.
    if (rc != 0 || found == nullptr) return "";
    if constexpr (std::is_same_v<entry, struct passwd>) {
      // pw_name points into buf, so it must become a string before buf goes away.
      return e.pw_name;
    } else {
      return e.gr_name;
    }
  }
  return "";
}

}  // namespace

int64_t roundedMtime(const struct stat& info) {
  // 10 s and 500000000 ns give 11; one nanosecond less gives 10.
  return static_cast<int64_t>(info.st_mtim.tv_sec) +
         (info.st_mtim.tv_nsec >= kHalfSecondNs ? 1 : 0);
}

base::result<tarHeader> headerBuilder::fromStatus(const struct stat& info) {
  auto flag = typeflagOf(info.st_mode);
  if (!flag) return flag.err();
  tarHeader h;
  h.typeflag = *flag;
  h.mode = info.st_mode & 07777;
  h.uid = info.st_uid;
  h.gid = info.st_gid;
  h.uname = userName(info.st_uid);
  h.gname = groupName(info.st_gid);
  // Rounding up must not put a file just written into the future: the far
  // side's tar would warn about every such file.
  h.mtime = roundedMtime(info);
  const int64_t now = std::time(nullptr);
  // With now at 100, a time of 100.7 rounds to 101 and is put back to 100. A file already dated
  // ahead, say 105.7, keeps its 106.
  if (h.mtime > now && info.st_mtim.tv_sec <= now) h.mtime = info.st_mtim.tv_sec;
  // A directory's st_size may be nonzero, but no data follows its header, so its size stays 0.
  if (h.typeflag == '0') h.size = static_cast<uint64_t>(info.st_size);
  if (h.typeflag == '3' || h.typeflag == '4') {
    h.devmajor = major(info.st_rdev);
    h.devminor = minor(info.st_rdev);
  }
  return h;
}

const std::string& headerBuilder::userName(uid_t uid) {
  auto it = users_.find(uid);
  // Empty names are stored as well, so an unknown id is not looked up again. Map nodes stay put,
  // which keeps returned references valid as more ids are added.
  if (it == users_.end()) it = users_.emplace(uid, nameById<struct passwd>(uid, getpwuid_r)).first;
  return it->second;
}

const std::string& headerBuilder::groupName(gid_t gid) {
  auto it = groups_.find(gid);
  if (it == groups_.end()) it = groups_.emplace(gid, nameById<struct group>(gid, getgrgid_r)).first;
  return it->second;
}

}  // namespace zembo
