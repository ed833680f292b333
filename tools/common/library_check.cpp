#include "tools/common/library_check.h"

#include <elf.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "tools/common/failure.h"

namespace sbhost {

namespace {

struct Extent {
  std::uint64_t end = 0;  // the last byte that a header says the file holds, plus one
  bool valid = true;      // headers that can be read at all
};

template <typename Header, typename ProgramHeader>
Extent described_extent(std::ifstream& in, std::uint64_t size) {
  Header header{};
  if (!in.seekg(0) || !in.read(reinterpret_cast<char*>(&header), sizeof header)) {  // NOLINT: a plain record
    return {sizeof header, true};
  }
  Extent extent{sizeof header, true};
  if (header.e_phentsize != sizeof(ProgramHeader)) {
    return {0, header.e_phnum == 0};
  }
  const std::uint64_t table_end = header.e_phoff + std::uint64_t{header.e_phnum} * sizeof(ProgramHeader);
  extent.end = std::max<std::uint64_t>(extent.end, table_end);
  if (table_end > size) {
    return extent;
  }
  std::vector<ProgramHeader> segments(header.e_phnum);
  in.seekg(static_cast<std::streamoff>(header.e_phoff));
  if (!in.read(reinterpret_cast<char*>(segments.data()),  // NOLINT: plain records
               static_cast<std::streamsize>(segments.size() * sizeof(ProgramHeader)))) {
    return extent;
  }
  for (const ProgramHeader& segment : segments) {
    // Only what the loader maps or reads: loadable segments and the
    // dynamic section.
    if (segment.p_type == PT_LOAD || segment.p_type == PT_DYNAMIC || segment.p_type == PT_INTERP) {
      extent.end = std::max<std::uint64_t>(extent.end, segment.p_offset + segment.p_filesz);
    }
  }
  return extent;
}

}  // namespace

void check_library_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(path, error);
  if (!in || error) {
    return;  // the loader gives the reason
  }
  unsigned char ident[EI_NIDENT] = {};
  if (!in.read(reinterpret_cast<char*>(ident), sizeof ident) ||  // NOLINT: bytes
      std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
    return;
  }
  // The byte order and class of this build: another one is the loader's
  // "wrong ELF class" to tell.
  const bool ours = ident[EI_DATA] == (std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB);
  Extent extent;
  if (ours && ident[EI_CLASS] == ELFCLASS64) {
    extent = described_extent<Elf64_Ehdr, Elf64_Phdr>(in, size);
  } else if (ours && ident[EI_CLASS] == ELFCLASS32) {
    extent = described_extent<Elf32_Ehdr, Elf32_Phdr>(in, size);
  } else {
    return;
  }
  if (!extent.valid) {
    throw Failure(fmt::format("cannot load {}: its ELF headers are damaged", path.string()));
  }
  if (extent.end > size) {
    throw Failure(fmt::format("cannot load {}: the file is cut short: it has {} bytes, its headers describe {}",
                              path.string(), size, extent.end));
  }
}

}  // namespace sbhost
