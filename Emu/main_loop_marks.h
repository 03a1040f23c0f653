// The marks main's loop leaves in the image: a local symbol
// Tovane_pass_<service>_<n> where each service of a pass begins, with no
// instruction of its own. The services are inlined into main, so these marks
// are where the emulator finds the start of a pass and where its time goes.
// The compiler may copy a mark along with the code behind it: a service may
// have several, each with a number of its own.
#ifndef TOVANE_EMU_MAIN_LOOP_MARKS_H
#define TOVANE_EMU_MAIN_LOOP_MARKS_H

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "elf_file.h"

namespace tovane::emu {

// The services of a pass, in the order they run; the first one starts it.
inline constexpr std::array<const char*, 4> kMainLoopServices = {"Status_observer", "Fault_observer",
                                                                 "SerialBus_observer", "RealTimeUnit"};

// Where the marks of the service `service` (an index into kMainLoopServices) sit.
std::vector<uint32_t> main_loop_marks(const ElfFile& image, std::size_t service);

// Where a pass starts: the one mark of the first service. None when the image
// has no marks; throws std::runtime_error when it has several (a pass must
// have one start).
std::optional<uint32_t> main_loop_pass_start(const ElfFile& image);

}  // namespace tovane::emu

#endif
