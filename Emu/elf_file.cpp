/*
 * Loads a whole ELF file into memory, checks its identification bytes, and turns its headers into
 * segments and symbols. The class byte picks the 32-bit or 64-bit structures for one shared
 * parser, which takes each structure through a bounds-checked copy. A failed check throws with the
 * path in the message, so the caller gets no half-read object.
 */
#include "elf_file.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tovane::emu {

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw std::runtime_error(path + ": " + what);
}

template <typename T>
T at(const std::vector<uint8_t>& file, uint64_t offset, const std::string& path) {
  // The offset is tested first so that the subtraction cannot wrap: in a 100-byte file, offset 96
  // leaves 4 bytes, too few for an 8-byte T.
  if (offset > file.size() || file.size() - offset < sizeof(T)) fail(path, "truncated ELF file");
  T value;
  // Copied rather than cast, because a file offset need not meet the alignment of T.
  std::memcpy(&value, file.data() + offset, sizeof(T));
  return value;
}

}  // namespace

ElfFile ElfFile::read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(path, std::string("cannot open: ") + std::strerror(errno));
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) fail(path, "not an ELF file");
  if (file[EI_DATA] != ELFDATA2LSB) fail(path, "not a little-endian ELF file");
  ElfFile elf;
  elf.path_ = path;
  if (file[EI_CLASS] == ELFCLASS32) {
    elf.parse<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr, Elf32_Sym>(file);
  } else if (file[EI_CLASS] == ELFCLASS64) {
    elf.is_32bit_ = false;
    elf.parse<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr, Elf64_Sym>(file);
  } else {
    fail(path, "unknown ELF class");
  }
  return elf;
}

template <typename Ehdr, typename Phdr, typename Shdr, typename Sym>
void ElfFile::parse(const std::vector<uint8_t>& file) {
  const auto eh = at<Ehdr>(file, 0, path_);
  machine_ = eh.e_machine;
  entry_ = eh.e_entry;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    const auto ph = at<Phdr>(file, eh.e_phoff + uint64_t{i} * eh.e_phentsize, path_);
    if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
    if (ph.p_offset > file.size() || file.size() - ph.p_offset < ph.p_filesz) fail(path_, "segment beyond the file");
    // Only p_filesz bytes are stored: with p_filesz 0x100 and p_memsz 0x180, the last 0x80 bytes
    // exist only through memory_size.
    ElfSegment seg{ph.p_paddr, ph.p_vaddr, ph.p_memsz, {}};
    seg.bytes.assign(file.begin() + static_cast<long>(ph.p_offset),
                     file.begin() + static_cast<long>(ph.p_offset + ph.p_filesz));
    segments_.push_back(std::move(seg));
  }
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    const auto sh = at<Shdr>(file, eh.e_shoff + uint64_t{i} * eh.e_shentsize, path_);
    if (sh.sh_type != SHT_SYMTAB) continue;
    const auto strtab = at<Shdr>(file, eh.e_shoff + uint64_t{sh.sh_link} * eh.e_shentsize, path_);
    for (uint64_t off = 0; off + sizeof(Sym) <= sh.sh_size; off += sizeof(Sym)) {
      const auto sym = at<Sym>(file, sh.sh_offset + off, path_);
      const uint64_t name_at = strtab.sh_offset + sym.st_name;
      if (sym.st_name == 0 || name_at >= file.size()) continue;
      const char* name = reinterpret_cast<const char*>(file.data() + name_at);
      // The length is capped at the end of the file, so a name without its terminating zero cannot
      // run past the buffer.
      const std::size_t len = strnlen(name, file.size() - name_at);
      const unsigned type = sym.st_info & 0xFu, bind = sym.st_info >> 4;
      symbols_.push_back(ElfSymbol{std::string(name, len), sym.st_value, sym.st_size, type == STT_OBJECT,
                                   type == STT_FUNC, bind == STB_LOCAL});
    }
  }
}

std::optional<ElfSymbol> ElfFile::symbol(const std::string& name) const {
  std::optional<ElfSymbol> found;
  for (const auto& s : symbols_) {
    if (s.name != name) continue;
    // A global returns at once; a local is only remembered, since a global of the same name may
    // still follow.
    if (!s.is_local) return s;
    if (!found) found = s;
  }
  return found;
}

const ElfSymbol* ElfFile::function_at(uint64_t address) const {
  for (const auto& s : symbols_) {
    // Bit 0 of a Thumb function's value marks the instruction set and is not part of the address:
    // 0x08000101 with size 0x20 covers 0x08000100 to 0x0800011F.
    const uint64_t start = s.value & ~uint64_t{1};
    if (s.is_function && address >= start && address < start + s.size) return &s;
  }
  return nullptr;
}

}  // namespace tovane::emu
