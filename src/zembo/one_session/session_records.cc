/*
 * Splits a stream that arrives in chunks of any size into plain data and records, and hands both
 * to their sinks in stream order. A record starts with the mark, the token and a space and ends at
 * a line break. What may still become a record waits in held_ between calls, so finish must follow
 * the last feed or those bytes are lost.
 */
#include "zembo/one_session/session_records.h"

namespace zembo {

sessionRecords::sessionRecords(std::string token, dataSink data, recordSink record)
    : opening_(std::string(1, kRecordMark).append(token).append(" ")),
      data_(std::move(data)),
      record_(std::move(record)) {}

void sessionRecords::feed(std::string_view chunk) {
  while (!chunk.empty()) {
    if (held_.empty()) {
      const size_t mark = chunk.find(kRecordMark);
      if (mark == std::string_view::npos) {
        data_(chunk);
        return;
      }
      if (mark > 0) data_(chunk.substr(0, mark));
      held_.push_back(kRecordMark);
      chunk.remove_prefix(mark + 1);
      continue;
    }
    if (held_.size() < opening_.size()) {
      const char c = chunk.front();
      // The byte c stays in chunk, so it is looked at again after the held bytes and may itself be
      // a mark.
      if (c != opening_[held_.size()]) {
        // Not ours after all: the mark goes out as data, and whatever
        // followed it is looked at again, a new mark included.
        std::string seen = std::move(held_);
        held_.clear();
        data_(seen.substr(0, 1));
        std::string rest = seen.substr(1);
        if (!rest.empty()) feed(rest);
        continue;
      }
      held_.push_back(c);
      chunk.remove_prefix(1);
      continue;
    }
    const size_t end = chunk.find('\n');
    const size_t take = end == std::string_view::npos ? chunk.size() : end;
    // Bounds what is held when no line break comes: the held bytes go out as data and the rest of
    // the chunk is searched afresh.
    if (held_.size() + take > kRecordMaxBytes) {
      std::string seen = std::move(held_);
      held_.clear();
      data_(seen);
      continue;
    }
    held_.append(chunk.substr(0, take));
    chunk.remove_prefix(take);
    if (end == std::string_view::npos) return;
    chunk.remove_prefix(1);
    std::string text = held_.substr(opening_.size());
    held_.clear();
    record_(text);
  }
}

// An unfinished record goes out as data; a second call finds nothing held and does nothing.
void sessionRecords::finish() {
  if (held_.empty()) return;
  std::string seen = std::move(held_);
  held_.clear();
  data_(seen);
}

}  // namespace zembo
