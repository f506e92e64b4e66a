// Archives whose directory does not fit their file: counts, names, codes or
// payloads that reach past its end or wrap their integers, and wrong magics.
// Every reader of the tool must refuse each of them with its bad-format
// message, before it reads past a buffer or allocates what the file cannot
// back. The reader's unit tests and the unpack end-to-end tests both run the
// whole table.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace zra::test {

struct MalformedDirectory {
  const char* label;  // a test name: letters and digits only
  const char* reason;  // what the refusal says is wrong ({archive}: the file, quoted)
  std::function<std::vector<std::uint8_t>()> bytes;  // the whole archive file
};

const std::vector<MalformedDirectory>& MalformedDirectories();

// The reason the refusal of `c` gives, for the archive `archive_path`.
std::string RefusalReason(const MalformedDirectory& c, const std::string& archive_path);

// A parameterized test shows the case by its label.
void PrintTo(const MalformedDirectory& c, std::ostream* os);

}  // namespace zra::test
