// The plug-in as a host sees it: loaded from its file, driven through the record.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>

#include "host/plugin_file.h"
#include "recording_host.h"
#include "sine_boost/dsp/params.h"

namespace {

using frame::HostRecord;
using test_host::RecordingHost;

// Tests go through the raw entry function or through host::Effect::create, both fed by the library
// opened here, so a null answer from main can be checked as well as a working effect.
class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RecordingHost keeps its answer and its calls in statics, so what one test leaves behind
    // would reach the next without this reset.
    RecordingHost::reset();
    library = host::Library::open(test_host::plugin_path());
  }
  std::shared_ptr<host::Library> library;
};

TEST_F(EntryTest, MainRefusesAHostAnsweringVersionZero) {
  RecordingHost::version_answer = 0;
  EXPECT_EQ(library->entry()(RecordingHost::callback), nullptr);
  // ASSERT, because the lines below index calls[0], which an empty list does not have.
  ASSERT_EQ(RecordingHost::calls.size(), 1U);
  EXPECT_EQ(RecordingHost::calls[0].effect, nullptr);
  EXPECT_EQ(RecordingHost::calls[0].opcode, frame::HOST_VERSION);
  EXPECT_EQ(RecordingHost::calls[0].index, 0);
  EXPECT_EQ(RecordingHost::calls[0].value, 0);
  EXPECT_EQ(RecordingHost::calls[0].ptr, nullptr);
  EXPECT_EQ(RecordingHost::calls[0].opt, 0.0F);
}

TEST_F(EntryTest, MainAcceptsAnyNonZeroVersion) {
  // The check is against zero, not a minimum or a sign: 1 and even -7 must be accepted.
  for (const std::intptr_t answer : {std::intptr_t{1}, std::intptr_t{2400}, std::intptr_t{-7}}) {
    // Resetting inside the loop keeps the count below at 1; otherwise it would grow to 2 and 3
    // over the later answers.
    RecordingHost::reset();
    RecordingHost::version_answer = answer;
    auto effect = host::Effect::create(library, RecordingHost::callback);
    EXPECT_TRUE(effect.is_open()) << answer;
    EXPECT_EQ(RecordingHost::calls.size(), 1U) << "main sends the version query only";
  }
}

TEST_F(EntryTest, FreshRecordHoldsWhatAHostExpects) {
  auto effect = host::Effect::create(library, RecordingHost::callback);
  const HostRecord& record = effect.record();
  std::array<unsigned char, sizeof(HostRecord)> bytes{};
  std::memcpy(bytes.data(), &record, sizeof record);
  // Bytes 50 74 73 56: the magic as a host reads it from memory.
  EXPECT_EQ(bytes[0], 0x50);
  EXPECT_EQ(bytes[1], 0x74);
  EXPECT_EQ(bytes[2], 0x73);
  EXPECT_EQ(bytes[3], 0x56);
  // The same four bytes read as one integer. Both views hold together only on a little-endian
  // machine, where the low byte 0x50 is stored first.
  EXPECT_EQ(record.magic, 0x56737450);
  EXPECT_NE(record.dispatch_fn, nullptr);
  EXPECT_NE(record.process_add_fn, nullptr);
  EXPECT_NE(record.set_param_fn, nullptr);
  EXPECT_NE(record.get_param_fn, nullptr);
  EXPECT_NE(record.process_replace_fn, nullptr);
  EXPECT_EQ(record.program_count, 16);
  EXPECT_EQ(record.param_count, sine_boost::PARAM_COUNT);
  EXPECT_EQ(record.input_count, 2);
  EXPECT_EQ(record.output_count, 2);
  // Compared as a whole, so a flag gained fails the test just as one lost does.
  EXPECT_EQ(record.flags, 0x18);
  EXPECT_EQ(record.reserved1, 0);
  EXPECT_EQ(record.reserved2, 0);
  EXPECT_EQ(record.initial_delay, 0);
  EXPECT_EQ(record.realtime_qualities, 0);
  EXPECT_EQ(record.offline_qualities, 0);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(record.io_ratio), std::bit_cast<std::uint32_t>(1.0F));
  EXPECT_NE(record.effect_object, nullptr);
  EXPECT_EQ(record.user_data, nullptr);
  EXPECT_EQ(record.unique_id, 0x52763532);  // Rv52
  EXPECT_EQ(record.version, 1);
  for (std::size_t i = 0; i < frame::FUTURE_BYTES; ++i) {
    EXPECT_EQ(record.future[i], 0) << "future byte " << i;
  }
}

TEST_F(EntryTest, TwoEffectsShareNothing) {
  auto first = host::Effect::create(library, RecordingHost::callback);
  auto second = host::Effect::create(library, RecordingHost::callback);
  ASSERT_NE(&first.record(), &second.record());
  EXPECT_NE(first.record().effect_object, second.record().effect_object);
  // Parameter values and the selected program are separate state, so both are changed in the first
  // effect and looked up in the second.
  first.set_param(4, 0.5F);
  EXPECT_EQ(first.get_param(4), 0.5F);
  EXPECT_EQ(second.get_param(4), 0.0F);
  first.set_program(3);
  EXPECT_EQ(second.program(), 0);
}

TEST_F(EntryTest, CloseThroughTheEntryAnswersOne) {
  auto effect = host::Effect::create(library, RecordingHost::callback);
  EXPECT_EQ(effect.close(), 1);
  EXPECT_FALSE(effect.is_open());
  // Closing frees the record, so a second close request must not reach the plug-in; this 0 is the
  // host library's own answer.
  EXPECT_EQ(effect.close(), 0) << "the host library closes an effect once";
}

TEST_F(EntryTest, OtherRequestsAnswerWhatDispatchAnswers) {
  auto effect = host::Effect::create(library, RecordingHost::callback);
  // The non-zero answer proves that dispatch's result comes back through the record; the two zeros
  // below could also come from a request that is ignored.
  EXPECT_EQ(effect.dispatch(frame::OP_IDENTIFY), 0x4E764566);
  EXPECT_EQ(effect.dispatch(frame::OP_GET_PROGRAM), 0);
  EXPECT_EQ(effect.dispatch(frame::OP_OPEN), 0);
}

}  // namespace
