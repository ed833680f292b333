// The base class's record and defaults, seen through a tiny test-only effect.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "frame/effect_base.h"
#include "frame/entry.h"

namespace {

// Builds the smallest effect the base class allows and reads back the record that its constructor
// filled. The named fields are checked first; then they are blanked in a copy and the rest is
// checked byte by byte, so a new non-zero field cannot go unnoticed.
class BareEffect : public frame::EffectBase {
 public:
  // The 16 and 6 must turn up as the record's program and parameter counts.
  BareEffect() : EffectBase(nullptr, 16, 6) {}
  void process_add(float** /*inputs*/, float** /*outputs*/, std::int32_t /*frames*/) override {}
};

TEST(RecordTest, BaseConstructorFillsTheRecordAndDefaults) {
  BareEffect effect;
  const frame::HostRecord& record = *effect.record_address();
  EXPECT_EQ(effect.sample_rate(), 44100.0F);
  EXPECT_EQ(effect.block_size(), 1024);
  EXPECT_EQ(effect.current_program(), 0);
  EXPECT_EQ(record.magic, 0x56737450);
  // The host calls through these pointers, so each slot must hold its own entry function.
  EXPECT_EQ(record.dispatch_fn, &frame::dispatch_entry);
  EXPECT_EQ(record.process_add_fn, &frame::process_add_entry);
  EXPECT_EQ(record.set_param_fn, &frame::set_param_entry);
  EXPECT_EQ(record.get_param_fn, &frame::get_param_entry);
  EXPECT_EQ(record.process_replace_fn, &frame::process_replace_entry);
  EXPECT_EQ(record.program_count, 16);
  EXPECT_EQ(record.param_count, 6);
  EXPECT_EQ(record.input_count, 1);
  EXPECT_EQ(record.output_count, 2);
  EXPECT_EQ(record.flags, 0);
  EXPECT_EQ(record.io_ratio, 1.0F);
  EXPECT_EQ(record.unique_id, 0x4E6F4566);  // NoEf
  EXPECT_EQ(record.version, 1);
  // The way back from the record to the object.
  EXPECT_EQ(record.effect_object, &effect);

  // Every other byte is zero: blank out the fields named above and compare.
  frame::HostRecord copy = record;
  copy.magic = 0;
  copy.dispatch_fn = nullptr;
  copy.process_add_fn = nullptr;
  copy.set_param_fn = nullptr;
  copy.get_param_fn = nullptr;
  copy.process_replace_fn = nullptr;
  // The flags are not blanked here, because they must already be zero.
  copy.program_count = copy.param_count = copy.input_count = copy.output_count = 0;
  copy.io_ratio = 0.0F;
  copy.unique_id = copy.version = 0;
  copy.effect_object = nullptr;
  std::array<unsigned char, sizeof copy> bytes{};
  // Looking at raw bytes also covers fields that this test does not name.
  std::memcpy(bytes.data(), &copy, sizeof copy);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The offset in the message leads to the field that was not zero.
    EXPECT_EQ(bytes[i], 0) << "byte " << i;
  }
}

}  // namespace
