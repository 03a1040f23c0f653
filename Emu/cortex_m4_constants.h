// Architecture constants of the Cortex-M4 shared by the CPU's source files.
#ifndef TOVANE_EMU_CORTEX_M4_CONSTANTS_H
#define TOVANE_EMU_CORTEX_M4_CONSTANTS_H

#include <unicorn/unicorn.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tovane::emu::core {

// Addresses the core treats specially when the code branches there: the
// EXC_RETURN values (0xFFFFFFE0 and up), and our own end of a call().
constexpr uint32_t kTrapPage = 0xFFFFF000u;
constexpr uint32_t kExcReturnFirst = 0xFFFFFFE0u;
constexpr uint32_t kStackPaint = 0xDEADBEEFu;

constexpr uint32_t kExcReturnThreadMsp = 0xFFFFFFF9u;
constexpr uint32_t kExcReturnHandler = 0xFFFFFFF1u;
constexpr uint32_t kExcReturnBasicFrame = 1u << 4;  // clear: the frame holds the FP registers

constexpr uint32_t kControlFpca = 1u << 2;
constexpr uint32_t kControlBits = 0x7u;  // the M4's CONTROL: nPRIV, SPSEL, FPCA (the engine shows more)
constexpr uint32_t kFpccrLspen = 1u << 30;
constexpr uint32_t kFpccrLspact = 1u << 0;
constexpr uint32_t kCcrStkAlign = 1u << 9;
constexpr uint32_t kCpacrFull = 0xFu << 20;
constexpr uint32_t kXpsrFrameAligned = 1u << 9;
// The IT state (ICI/IT bits 26:25 and 15:10): saved in the frame, cleared
// for the handler, restored by the return.
constexpr uint32_t kXpsrItState = 0x0600FC00u;

constexpr int kNoException = -1;
constexpr int kThreadPriority = 256;

inline void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string("emulator: ") + what + ": " + uc_strerror(err));
}

}  // namespace tovane::emu::core

#endif
