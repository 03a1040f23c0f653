// A small reader of ELF files: the loadable segments and the symbol table.
// Reads the 32-bit image of the chip (ARM, little-endian) and the host's own
// 64-bit programs (to find the host build's globals by name).
// What it does not read: relocations, dynamic symbols, debug information.
#ifndef TOVANE_EMU_ELF_FILE_H
#define TOVANE_EMU_ELF_FILE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovane::emu {

struct ElfSegment {
  uint64_t load_address;     // where the bytes sit at reset (physical)
  uint64_t run_address;      // where the program uses them (virtual)
  uint64_t memory_size;      // file bytes, then zeros up to this size
  std::vector<uint8_t> bytes;
};

struct ElfSymbol {
  std::string name;
  uint64_t value;
  uint64_t size;
  bool is_object;    // a variable (STT_OBJECT)
  bool is_function;  // STT_FUNC
  bool is_local;     // STB_LOCAL: the name may repeat in another file
};

class ElfFile {
 public:
  // Throws std::runtime_error naming the file and what is wrong with it.
  static ElfFile read(const std::string& path);

  const std::string& path() const { return path_; }
  unsigned machine() const { return machine_; }
  bool is_32bit() const { return is_32bit_; }
  uint64_t entry() const { return entry_; }
  // A 32-bit ARM program, as an image for the chip must be.
  bool is_arm32() const { return is_32bit_ && machine_ == 40u /* EM_ARM */; }
  const std::vector<ElfSegment>& segments() const { return segments_; }
  const std::vector<ElfSymbol>& symbols() const { return symbols_; }
  // The one global (or the only) symbol of this name.
  std::optional<ElfSymbol> symbol(const std::string& name) const;
  // The function that holds `address`, if any.
  const ElfSymbol* function_at(uint64_t address) const;

 private:
  template <typename Ehdr, typename Phdr, typename Shdr, typename Sym>
  void parse(const std::vector<uint8_t>& file);

  std::string path_;
  unsigned machine_ = 0;
  bool is_32bit_ = true;
  uint64_t entry_ = 0;
  std::vector<ElfSegment> segments_;
  std::vector<ElfSymbol> symbols_;
};

}  // namespace tovane::emu

#endif
