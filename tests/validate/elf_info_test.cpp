// What the library check reads from a library's ELF headers, and which way
// round it compares C library versions.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tools/validate/elf_info.h"
#include "validate/validate_support.h"

namespace {

using sbhost::validate::compare_versions;
using sbhost::validate::needs_newer_glibc;
using sbhost::validate::read_elf;

TEST(GlibcVersions, CompareAsNumbersNotAsText) {
  EXPECT_LT(compare_versions("2.2.5", "2.14"), 0);
  EXPECT_GT(compare_versions("2.14", "2.2.5"), 0);
  EXPECT_EQ(compare_versions("2.36", "2.36"), 0);
  EXPECT_GT(compare_versions("2.36.1", "2.36"), 0);
}

TEST(GlibcVersions, OnlyANewerOneThanTheBuildsIsAFinding) {
  EXPECT_TRUE(needs_newer_glibc("2.38", "2.36"));
  EXPECT_FALSE(needs_newer_glibc("2.36", "2.36"));
  EXPECT_FALSE(needs_newer_glibc("2.4", "2.36"));
  EXPECT_FALSE(needs_newer_glibc("2.14", "2.36"));
  EXPECT_FALSE(needs_newer_glibc("", "2.36"));
}

// The newest of the versions readelf lists, ordered as version numbers.
std::string newest_by_readelf(const std::string& path) {
  const std::string command =
      "readelf -V --wide '" + path + "' | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -1";
  std::FILE* pipe = popen(command.c_str(), "r");  // NOLINT(cert-env33-c): a fixed command of the test
  if (pipe == nullptr) {
    return "cannot run readelf";
  }
  std::string out;
  char buffer[64];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    out += buffer;
  }
  pclose(pipe);
  while (!out.empty() && out.back() == '\n') {
    out.pop_back();
  }
  return out;
}

// The fixture needs GLIBC_2.2.5 and GLIBC_2.14 (among others): the newest
// is the highest number, which text order would not give.
TEST(ElfFacts, TheNewestGlibcIsTheHighestVersionNeeded) {
  const std::string path = validate_test::fixture_path("clean");
  const std::string want = newest_by_readelf(path);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(read_elf(path).newest_glibc, want);
}

}  // namespace
