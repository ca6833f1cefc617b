// Reading one gathered stream, bounded.
#include "kestrane/outcomes/gathered_stream.h"

#include "base/small_file.h"
#include "kestrane/outcomes/gathered_output.h"
#include "kestrane/outcomes/output_files.h"

namespace kestrane {

streamText readGatheredStream(const std::string& gatherDir, size_t index,
                              const std::string& stream) {
  if (gatherDir.empty()) return {};
  // Reads one byte more than is kept, so that a longer stream can be told from one that just fits.
  auto head = base::readFileHead(gatheredPath(gatherDir, index, stream), kGatherLimit + 1);
  // A file that cannot be read leaves present false, whereas an empty file gives empty text with
  // present true.
  if (!head) return {};
  streamText s{.text = std::move(*head), .present = true};
  if (s.text.size() > kGatherLimit) {
    s.text.resize(kGatherLimit);
    s.cut = true;
  }
  return s;
}

}  // namespace kestrane
