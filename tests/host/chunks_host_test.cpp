// The chunk requests as the host library sends them: which chunk is asked
// for, the copy of what the plug-in lends, the size limit, and a chunk
// handed back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/plugin_file.h"

namespace {

TEST(ChunksHostTest, AnEffectWithoutChunksGivesAnEmptyOne) {
  host::Effect effect = host::Effect::load(test_host::plugin_path());
  for (const bool program_only : {false, true}) {
    const auto chunk = effect.get_chunk(program_only, 1U << 20U);
    ASSERT_TRUE(chunk.has_value());
    EXPECT_TRUE(chunk->empty());
    EXPECT_EQ(effect.set_chunk({}, program_only), 0);
  }
}

#if defined(SB_CHUNK_FIXTURE_PATH)
// The fixture's chunk: its kind, then its gain and a bias that no parameter
// reaches.
std::vector<unsigned char> fixture_chunk(const char* kind, float gain, float bias) {
  std::vector<unsigned char> bytes(12);
  std::memcpy(bytes.data(), kind, 4);
  std::memcpy(bytes.data() + 4, &gain, sizeof gain);
  std::memcpy(bytes.data() + 8, &bias, sizeof bias);
  return bytes;
}

TEST(ChunksHostTest, BankAndProgramChunksTravelBothWays) {
  host::Effect source = host::Effect::load(SB_CHUNK_FIXTURE_PATH);
  source.set_param(0, 0.25F);
  EXPECT_EQ(source.get_chunk(false, 64), fixture_chunk("FxBk", 0.25F, 0.0F));
  EXPECT_EQ(source.get_chunk(true, 64), fixture_chunk("FxPg", 0.25F, 0.0F));

  host::Effect target = host::Effect::load(SB_CHUNK_FIXTURE_PATH);
  EXPECT_EQ(target.set_chunk(fixture_chunk("FxPg", 0.75F, 0.5F), true), 1);
  EXPECT_EQ(target.get_param(0), 0.75F);
  EXPECT_EQ(target.get_chunk(false, 64), fixture_chunk("FxBk", 0.75F, 0.5F));
  // A bank chunk sent as a program's is refused by this plug-in.
  EXPECT_EQ(target.set_chunk(fixture_chunk("FxBk", 0.5F, 0.0F), true), 0);
  EXPECT_EQ(target.get_param(0), 0.75F);
}

TEST(ChunksHostTest, AChunkOverTheLimitIsNotCopied) {
  host::Effect effect = host::Effect::load(SB_CHUNK_FIXTURE_PATH);
  EXPECT_FALSE(effect.get_chunk(false, 11).has_value());
  EXPECT_EQ(effect.get_chunk(false, 12).value_or(std::vector<unsigned char>{}).size(), 12U);
}
#endif

}  // namespace
