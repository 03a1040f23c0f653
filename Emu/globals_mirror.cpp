/*
 * Pairs the image's variables with the host program's by name and size, once, in the constructor;
 * each later copy walks those fixed pairs. Host addresses come from this process's own executable,
 * with its symbol values shifted by the load offset. A copy overwrites the whole target variable,
 * so the caller must know which side is current.
 */
#include "globals_mirror.h"

#include <cstring>
#include <map>
#include <stdexcept>

#include "Tovane_main.h"

extern "C" {
extern unsigned char __start_tovane_state[];
extern unsigned char __stop_tovane_state[];
}

namespace tovane::emu {

namespace {

// Plain byte loops: the host's globals are separate objects to the sanitizers.
__attribute__((no_sanitize("address"))) void copy_bytes(unsigned char* to, const unsigned char* from, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
}

}  // namespace

GlobalsMirror::GlobalsMirror(CortexM4& cpu) : cpu_(cpu) {
  const ElfFile self = ElfFile::read("/proc/self/exe");
  // This program is position-independent: its symbols' values are offsets
  // from where it was loaded, found from one global we can take the address of.
  const auto anchor = self.symbol("Status_register");
  if (!anchor) throw std::runtime_error("emulator: this program has no symbol table for the firmware's globals");
  // For example, a symbol value of 0x4010 and a run-time address of 0x555555558010 give a bias of
  // 0x555555554000.
  const auto bias = reinterpret_cast<uintptr_t>(&Status_register) - static_cast<uintptr_t>(anchor->value);
  const auto state_begin = reinterpret_cast<uintptr_t>(__start_tovane_state);
  const auto state_end = reinterpret_cast<uintptr_t>(__stop_tovane_state);

  std::map<std::string, const ElfSymbol*> host;
  std::map<std::string, int> host_count;
  for (const ElfSymbol& s : self.symbols()) {
    const uintptr_t at = static_cast<uintptr_t>(s.value) + bias;
    // The section bounds keep out objects elsewhere in the program that happen to share a firmware
    // name.
    if (!s.is_object || at < state_begin || at + s.size > state_end) continue;
    host[s.name] = &s;
    ++host_count[s.name];
  }
  for (const ElfSymbol& s : cpu.image().symbols()) {
    if (!s.is_object || s.size == 0 || cpu.memory(static_cast<uint32_t>(s.value), static_cast<uint32_t>(s.size)) == nullptr ||
        s.value < kPsramBase) {
      continue;
    }
    const auto it = host.find(s.name);
    // A name held twice in the host state is ambiguous, and a size mismatch would make the copy
    // overrun one side.
    if (it == host.end() || host_count[s.name] != 1 || it->second->size != s.size) {
      unmatched_.push_back(s.name);
      continue;
    }
    pairs_.push_back(Pair{s.name, static_cast<uint32_t>(s.value),
                          reinterpret_cast<unsigned char*>(static_cast<uintptr_t>(it->second->value) + bias),
                          static_cast<uint32_t>(s.size)});
  }
}

void GlobalsMirror::to_host() {
  // No null check here: the constructor paired only ranges for which memory() returned a pointer.
  for (const Pair& p : pairs_) copy_bytes(p.host, cpu_.memory(p.image_address, p.size), p.size);
}

void GlobalsMirror::to_image() {
  for (const Pair& p : pairs_) copy_bytes(cpu_.memory(p.image_address, p.size), p.host, p.size);
}

}  // namespace tovane::emu
