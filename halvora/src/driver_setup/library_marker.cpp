#include "driver_setup/library_marker.hpp"

#include <elf.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace halvora::driver_setup {

namespace {

// A string table larger than this belongs to no driver library worth reading.
constexpr std::uint64_t kTableLimit = 64u << 20;

class FileReader {
 public:
  // Only a regular file is opened: a FIFO or a device named by the linker cache would hold the
  // check on its open or read.
  explicit FileReader(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return;
    in_.open(path, std::ios::binary);
    size_ = std::filesystem::file_size(path, error);
    if (error) size_ = 0;
  }

  bool read(std::uint64_t offset, void* into, std::uint64_t length) {
    if (!in_.is_open() || !in_) return false;
    if (offset > size_ || length > size_ - offset || length > kTableLimit) return false;
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(static_cast<char*>(into), static_cast<std::streamsize>(length));
    return in_.good();
  }

  template <class T>
  bool read_table(std::uint64_t offset, std::uint64_t count, std::vector<T>& into) {
    if (count > kTableLimit / sizeof(T)) return false;
    into.resize(static_cast<std::size_t>(count));
    return read(offset, into.data(), count * sizeof(T));
  }

 private:
  std::ifstream in_;
  std::uint64_t size_ = 0;
};

template <class Header, class Section, class Symbol>
bool exports_symbol(FileReader& file, std::string_view name) {
  Header header;
  if (!file.read(0, &header, sizeof header)) return false;
  if (header.e_shentsize != sizeof(Section)) return false;
  std::vector<Section> sections;
  if (!file.read_table(header.e_shoff, header.e_shnum, sections)) return false;
  for (const Section& table : sections) {
    if (table.sh_type != SHT_DYNSYM || table.sh_entsize != sizeof(Symbol)) continue;
    if (table.sh_link >= sections.size()) return false;
    const Section& names_section = sections[table.sh_link];
    if (names_section.sh_type != SHT_STRTAB) return false;
    std::vector<char> names;
    std::vector<Symbol> symbols;
    if (!file.read_table(names_section.sh_offset, names_section.sh_size, names) ||
        !file.read_table(table.sh_offset, table.sh_size / sizeof(Symbol), symbols)) {
      return false;
    }
    for (const Symbol& symbol : symbols) {
      const unsigned binding = symbol.st_info >> 4;
      if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      if (symbol.st_name >= names.size()) continue;
      const char* start = names.data() + symbol.st_name;
      const std::size_t room = names.size() - symbol.st_name;
      const std::size_t length = strnlen(start, room);
      if (length < room && std::string_view(start, length) == name) return true;
    }
  }
  return false;
}

}  // namespace

bool library_exports(const std::filesystem::path& library, std::string_view symbol) {
  FileReader file(library);
  unsigned char ident[EI_NIDENT];
  if (!file.read(0, ident, sizeof ident)) return false;
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0) return false;
  const int native = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  if (ident[EI_DATA] != native) return false;
  if (ident[EI_CLASS] == ELFCLASS64)
    return exports_symbol<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(file, symbol);
  if (ident[EI_CLASS] == ELFCLASS32)
    return exports_symbol<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(file, symbol);
  return false;
}

}  // namespace halvora::driver_setup
