// The header of one tar entry as zembo writes it, and how it is made from a
// file's status: links already followed, owner names looked up by id, the
// modification time rounded to the nearest second.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>

#include "base/error.h"

namespace zembo {

struct tarHeader {
  std::string name;  // "/"-separated, relative; a directory's ends in "/"
  char typeflag = '0';
  uint32_t mode = 0;  // permissions plus 04000, 02000, 01000
  uint64_t uid = 0, gid = 0;
  std::string uname, gname;  // empty when the id has no name
  int64_t mtime = 0;         // whole seconds
  uint64_t size = 0;         // 0 for all but regular files
  uint32_t devmajor = 0, devminor = 0;
};

// The modification time of `info` rounded to the nearest second, a half up.
int64_t roundedMtime(const struct stat& info);

// Builds headers from file status; the time is roundedMtime, except that a
// file written in the current second is not rounded up past it. It remembers the names of the ids
// it has looked up, so a tree of thousands of files owned by one user costs one lookup; nothing
// else is kept.
class headerBuilder {
 public:
  // Everything but the name. Refuses sockets and types tar has no flag for.
  base::result<tarHeader> fromStatus(const struct stat& info);

 private:
  const std::string& userName(uid_t uid);
  const std::string& groupName(gid_t gid);

  std::map<uid_t, std::string> users_;
  std::map<gid_t, std::string> groups_;
};

}  // namespace zembo
