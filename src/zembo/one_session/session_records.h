// The records that the host's side of a one-connection run writes between the
// lines of its standard error, and their removal from that stream. A record
// is "\x1d<token> <text>\n" with the run's random token; it may follow output
// that did not end its line. Everything else passes through byte for byte and
// without delay, unless a chunk ends in the middle of what could still become
// a record (a "\x1d" and a part of the token): those bytes wait for the next
// chunk, or for the end of the stream, which lets them out as they are.
//
//   sessionRecords split(token, [](std::string_view data) { write(2, data) },
//                        [](std::string_view text) { ... "s 4711 /tmp/zembo-Ab12Cd" });
//   split.feed(chunk); ...; split.finish();
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zembo {

inline constexpr char kRecordMark = '\x1d';

class sessionRecords {
 public:
  using dataSink = std::function<void(std::string_view)>;
  using recordSink = std::function<void(std::string_view)>;

  sessionRecords(std::string token, dataSink data, recordSink record);

  void feed(std::string_view chunk);
  // End of the stream: bytes held back go out as data.
  void finish();

 private:
  // "\x1d<token> ": what a record starts with.
  const std::string opening_;
  dataSink data_;
  recordSink record_;
  std::string held_;  // a possible record, opening_ matched up to its size or wholly
};

// A record longer than this is no record of ours: its bytes pass as data.
inline constexpr size_t kRecordMaxBytes = 4096;

}  // namespace zembo
