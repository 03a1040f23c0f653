/*
 * Finds the marks by scanning the image's symbols for a service's prefix followed by a decimal
 * number; a pass starts at the single mark of service 0.
 */
#include "main_loop_marks.h"

#include <stdexcept>
#include <string>

namespace tovane::emu {

std::vector<uint32_t> main_loop_marks(const ElfFile& image, std::size_t service) {
  const std::string prefix = std::string("Tovane_pass_") + kMainLoopServices.at(service) + "_";
  std::vector<uint32_t> marks;
  for (const ElfSymbol& s : image.symbols()) {
    if (s.name.size() <= prefix.size() || s.name.compare(0, prefix.size(), prefix) != 0) continue;
    // Only digits may follow the prefix: an ending of "_12" is a mark, "_12a" is not.
    if (s.name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) continue;
    // Bit 0 is cleared so that the mark is a plain halfword address.
    marks.push_back(static_cast<uint32_t>(s.value & ~uint64_t{1}));
  }
  return marks;
}

std::optional<uint32_t> main_loop_pass_start(const ElfFile& image) {
  const std::vector<uint32_t> starts = main_loop_marks(image, 0);
  if (starts.empty()) return std::nullopt;
  if (starts.size() > 1) {
    throw std::runtime_error(image.path() + ": the main loop's pass has " + std::to_string(starts.size()) +
                             " starts (marks of " + kMainLoopServices[0] + "), not one");
  }
  return starts.front();
}

}  // namespace tovane::emu
