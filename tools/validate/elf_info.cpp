/*
 * Reads from a shared library's ELF file, without loading it, the facts that can be judged from
 * its bytes: whether it asks for an executable stack, which symbols it exports and the newest
 * GLIBC version it needs. read_elf takes the whole file into a string, checks the header, then
 * walks the program headers and the section headers. Structures are copied out through one
 * bounds-checked reader, which throws when the file ends too early. Version strings are compared
 * number by number, also for callers that hold a needed version against a build's.
 */
#include "tools/validate/elf_info.h"

#include <elf.h>
#include <link.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace sbhost::validate {

namespace {

// The native class: ElfW(...) is Elf64_... on 64-bit builds.
using Header = ElfW(Ehdr);
using Section = ElfW(Shdr);
using Segment = ElfW(Phdr);
using Symbol = ElfW(Sym);

template <typename T>
T read_at(const std::string& file, std::size_t offset) {
  // The offset is tested first so that the subtraction cannot wrap below zero. With 100 bytes,
  // offset 90 and a 24-byte structure, 10 bytes remain and it throws.
  if (offset > file.size() || file.size() - offset < sizeof(T)) {
    throw std::runtime_error("truncated ELF file");
  }
  T value{};
  // Copied rather than cast, because an offset taken from the file need not be aligned for T.
  std::memcpy(&value, file.data() + offset, sizeof(T));
  return value;
}

std::string string_at(const std::string& file, const Section& table, std::size_t offset) {
  const std::size_t at = table.sh_offset + offset;
  // An offset outside the table or the file gives an empty string, not an exception, unlike
  // read_at.
  if (offset >= table.sh_size || at >= file.size()) {
    return {};
  }
  const std::size_t end = std::min<std::size_t>(file.size(), table.sh_offset + table.sh_size);
  const void* zero = std::memchr(file.data() + at, 0, end - at);
  // Without a terminator the string runs to the end of the table or of the file, whichever comes
  // first.
  const std::size_t length = zero == nullptr ? end - at : static_cast<const char*>(zero) - (file.data() + at);
  return file.substr(at, length);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Header read_header(const std::string& file) {
  const auto header = read_at<Header>(file, 0);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    throw std::runtime_error("not an ELF file");
  }
  // The structures here have the native word size, so the fields of a file of the other class
  // would be read from the wrong places.
  if (header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32)) {
    throw std::runtime_error("an ELF file of the other word size");
  }
  return header;
}

void read_stack_header(const std::string& file, const Header& header, ElfFacts& facts) {
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    const auto segment = read_at<Segment>(file, header.e_phoff + i * header.e_phentsize);
    // Without such a segment both facts keep their initial values; has_stack_header tells that
    // case from a header that asks for no executable stack.
    if (segment.p_type == PT_GNU_STACK) {
      facts.has_stack_header = true;
      facts.executable_stack = (segment.p_flags & PF_X) != 0;
    }
  }
}

// The section whose names (strings) `section` uses.
const Section& linked(const std::vector<Section>& sections, const Section& section) {
  if (section.sh_link >= sections.size()) {
    throw std::runtime_error("bad section link");
  }
  return sections[section.sh_link];
}

// The defined, visible global symbols of a dynamic symbol table.
void read_exports(const std::string& file, const Section& section, const Section& names, ElfFacts& facts) {
  // Entry 0 of a symbol table is the reserved null symbol, so the walk starts at the second. With
  // 24-byte entries and a size of 72 it reads those at 24 and 48. An entry size of 0 would never
  // advance; read_elf rules that out before calling.
  for (std::size_t at = section.sh_entsize; at + section.sh_entsize <= section.sh_size; at += section.sh_entsize) {
    const auto symbol = read_at<Symbol>(file, section.sh_offset + at);
    const unsigned binding = ELF64_ST_BIND(symbol.st_info);
    const unsigned type = ELF64_ST_TYPE(symbol.st_info);
    const bool global = binding == STB_GLOBAL || binding == STB_WEAK || binding == STB_GNU_UNIQUE;
    // An undefined symbol is one the library imports, so it is no export.
    if (symbol.st_shndx == SHN_UNDEF || !global || ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT ||
        type == STT_SECTION || type == STT_FILE) {
      continue;
    }
    facts.exports.push_back(string_at(file, names, symbol.st_name));
  }
}

// Keeps the newest of the GLIBC_ versions and `name`, when it is one.
void note_glibc_version(const std::string& name, ElfFacts& facts) {
  // The digit test leaves out names such as GLIBC_PRIVATE, which carry no number to compare.
  // "GLIBC_2.34" is kept as "2.34".
  if (name.rfind("GLIBC_", 0) == 0 && name.size() > 6 && name[6] >= '0' && name[6] <= '9') {
    const std::string version = name.substr(6);
    if (facts.newest_glibc.empty() || compare_versions(version, facts.newest_glibc) > 0) {
      facts.newest_glibc = version;
    }
  }
}

// The versions the library needs, from the version-needed section's chain.
void read_needed_versions(const std::string& file, const Section& section, const Section& names, ElfFacts& facts) {
  std::size_t need_at = section.sh_offset;
  for (std::size_t n = 0; n < section.sh_info; ++n) {
    const auto need = read_at<ElfW(Verneed)>(file, need_at);
    // vn_aux, vna_next and vn_next are byte distances from the record that holds them, not from
    // the section's start. A distance of 0 marks the last record of a chain; without the breaks
    // the same record would be read again until the count ran out.
    std::size_t aux_at = need_at + need.vn_aux;
    for (std::size_t a = 0; a < need.vn_cnt; ++a) {
      const auto aux = read_at<ElfW(Vernaux)>(file, aux_at);
      note_glibc_version(string_at(file, names, aux.vna_name), facts);
      if (aux.vna_next == 0) {
        break;
      }
      aux_at += aux.vna_next;
    }
    if (need.vn_next == 0) {
      break;
    }
    need_at += need.vn_next;
  }
}

}  // namespace

bool needs_newer_glibc(const std::string& needed, const std::string& build) {
  // No needed version at all, or one equal to the build's, is not newer: "2.38" against "2.35" is
  // true, "2.35" against "2.35" false.
  return !needed.empty() && compare_versions(needed, build) > 0;
}

int compare_versions(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    long x = 0;
    long y = 0;
    const auto [next_a, error_a] = std::from_chars(a.data() + i, a.data() + a.size(), x);
    const auto [next_b, error_b] = std::from_chars(b.data() + j, b.data() + b.size(), y);
    (void)error_a;
    (void)error_b;
    // Parts are compared as numbers, not as text: "2.9" comes before "2.34" because 9 is less than
    // 34. The first part that differs decides.
    if (x != y) {
      return x < y ? -1 : 1;
    }
    // The extra 1 steps over the separator after the number just read.
    i = static_cast<std::size_t>(next_a - a.data()) + 1;
    j = static_cast<std::size_t>(next_b - b.data()) + 1;
  }
  return 0;
}

ElfFacts read_elf(const std::string& path) {
  const std::string file = read_file(path);
  const Header header = read_header(file);
  ElfFacts facts;
  read_stack_header(file, header, facts);
  std::vector<Section> sections;
  // All section headers are collected before any is used, because a section refers to its string
  // table by index, possibly a later one, and linked returns a reference that a growing vector
  // would invalidate.
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    sections.push_back(read_at<Section>(file, header.e_shoff + i * header.e_shentsize));
  }
  for (const Section& section : sections) {
    if (section.sh_type == SHT_DYNSYM && section.sh_entsize > 0) {
      read_exports(file, section, linked(sections, section), facts);
    } else if (section.sh_type == SHT_GNU_verneed) {
      read_needed_versions(file, section, linked(sections, section), facts);
    }
  }
  return facts;
}

}  // namespace sbhost::validate
