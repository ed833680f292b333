// The base class: its setters, its questions to the host and its dispatcher,
// seen through a test-only effect that records which operation ran.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/effect_base.h"
#include "recording_host.h"

namespace {

using frame::EffectBase;
using frame::HostRecord;

using test_host::RecordingHost;

// Records every operation that the dispatcher reaches, with its arguments.
class SpyEffect : public EffectBase {
 public:
  // The base refuses program numbers from 16 upward, which is why the dispatch tests use 15 as the
  // last accepted number and 16 as the first refused one.
  explicit SpyEffect(frame::HostCallback host = nullptr) : EffectBase(host, 16, 6) {}

  void process_add(float** /*inputs*/, float** /*outputs*/, std::int32_t /*frames*/) override {}
  // The entry also notes how many calls the host had received when set_param ran, which lets a
  // test prove the order of setting and notifying. std::to_string prints six decimals, so 0.75 is
  // recorded as "0.750000".
  void set_param(std::int32_t index, float value) override {
    calls.push_back("set_param " + std::to_string(index) + " " + std::to_string(value) +
                    " hosts=" + std::to_string(RecordingHost::calls.size()));
  }
  void on_open() override { calls.emplace_back("on_open"); }
  void on_close() override { calls.emplace_back("on_close"); }
  // Records first, then forwards to the base, which keeps the number that OP_GET_PROGRAM later
  // answers. Without the forwarding that request would stay at its starting value.
  void select_program(std::int32_t program) override {
    calls.push_back("select_program " + std::to_string(program));
    EffectBase::select_program(program);
  }
  // The hooks that take a text record the call but leave the buffer untouched, so their tests look
  // at the calls and not at the text.
  void rename_program(char* /*text*/) override { calls.emplace_back("rename_program"); }
  void program_name(char* /*text*/) override { calls.emplace_back("program_name"); }
  void param_unit(std::int32_t index, char* /*text*/) override {
    calls.push_back("param_unit " + std::to_string(index));
  }
  void param_text(std::int32_t index, char* /*text*/) override {
    calls.push_back("param_text " + std::to_string(index));
  }
  void param_title(std::int32_t index, char* /*text*/) override {
    calls.push_back("param_title " + std::to_string(index));
  }
  float meter_level() override {
    calls.emplace_back("meter_level");
    return meter;
  }
  // Returning 0 keeps the dispatcher's answer at 0, and the flag goes into the record so that a
  // test can see how the request's index was turned into a bool.
  std::int32_t get_chunk(void* /*data*/, bool flag) override {
    calls.push_back(std::string("get_chunk ") + (flag ? "true" : "false"));
    return 0;
  }
  std::int32_t set_chunk(void* /*data*/, std::int32_t size, bool flag) override {
    calls.push_back("set_chunk " + std::to_string(size) + (flag ? " true" : " false"));
    return 0;
  }
  // Forwards to the base after recording, because the base stores the rate that sample_rate()
  // reads back. set_block_size does the same for block_size().
  void set_sample_rate(float rate) override {
    calls.push_back("set_sample_rate " + std::to_string(rate));
    EffectBase::set_sample_rate(rate);
  }
  void set_block_size(std::int32_t size) override {
    calls.push_back("set_block_size " + std::to_string(size));
    EffectBase::set_block_size(size);
  }
  void on_suspend() override { calls.emplace_back("on_suspend"); }
  void on_resume() override { calls.emplace_back("on_resume"); }

  // Entries stand in order of arrival and are compared as whole vectors, so an extra, missing or
  // reordered call fails a test.
  std::vector<std::string> calls;
  // The level that meter_level() reports; a test sets it before it dispatches OP_GET_METER.
  float meter = 0.0F;
};

class EffectBaseTest : public ::testing::Test {
 protected:
  // RecordingHost keeps its calls and answers in static state that outlives a test. Without the
  // reset, calls from an earlier test would be counted in the next one.
  void SetUp() override {
    RecordingHost::reset();
    RecordingHost::answer_all(0);
  }
};

// One request with the answer and the recorded calls it must produce. The pointer argument is no
// field, since each case is sent with the same kind of non-null buffer.
struct DispatchCase {
  std::int32_t opcode;
  std::int32_t index;
  std::intptr_t value;
  float opt;
  std::intptr_t answer;
  std::vector<std::string> calls;
};

TEST_F(EffectBaseTest, DispatchReachesOneOperationPerRequest) {
  // The rows pin which argument each request reads. OP_SET_PROGRAM takes its number from value, so
  // index 3 with value 0 selects program 0. OP_POWER suspends on 0 and resumes on other values, -1
  // included. The chunk requests turn a nonzero index into true, as index 2 shows. Parameter
  // indices are passed on unchecked: -1 and 6 arrive as sent, so an override must check the range
  // itself.
  const std::vector<DispatchCase> cases = {
      {frame::OP_OPEN, 0, 0, 0.0F, 0, {"on_open"}},
      {frame::OP_CLOSE, 0, 0, 0.0F, 0, {"on_close"}},
      {frame::OP_SET_PROGRAM, 0, 15, 0.0F, 0, {"select_program 15"}},
      {frame::OP_SET_PROGRAM, 3, 0, 0.0F, 0, {"select_program 0"}},
      {frame::OP_SET_PROGRAM, 0, 16, 0.0F, 0, {}},
      {frame::OP_SET_PROGRAM, 0, -1, 0.0F, 0, {}},
      {frame::OP_GET_PROGRAM, 0, 0, 0.0F, 0, {}},
      {frame::OP_SET_PROGRAM_NAME, 0, 0, 0.0F, 0, {"rename_program"}},
      {frame::OP_GET_PROGRAM_NAME, 0, 0, 0.0F, 0, {"program_name"}},
      {frame::OP_GET_PARAM_UNIT, 4, 0, 0.0F, 0, {"param_unit 4"}},
      {frame::OP_GET_PARAM_TEXT, -1, 0, 0.0F, 0, {"param_text -1"}},
      {frame::OP_GET_PARAM_TITLE, 6, 0, 0.0F, 0, {"param_title 6"}},
      {frame::OP_GET_METER, 0, 0, 0.0F, 0, {"meter_level"}},
      {frame::OP_SET_SAMPLE_RATE, 0, 0, 48000.0F, 0, {"set_sample_rate 48000.000000"}},
      {frame::OP_SET_BLOCK_SIZE, 0, 512, 0.0F, 0, {"set_block_size 512"}},
      {frame::OP_POWER, 0, 0, 0.0F, 0, {"on_suspend"}},
      {frame::OP_POWER, 0, 1, 0.0F, 0, {"on_resume"}},
      {frame::OP_POWER, 0, -1, 0.0F, 0, {"on_resume"}},
      {frame::OP_IDENTIFY, 7, 9, 3.0F, 0x4E764566, {}},
      {frame::OP_GET_CHUNK, 0, 0, 0.0F, 0, {"get_chunk false"}},
      {frame::OP_GET_CHUNK, 2, 0, 0.0F, 0, {"get_chunk true"}},
      {frame::OP_SET_CHUNK, 0, 77, 0.0F, 0, {"set_chunk 77 false"}},
      {frame::OP_SET_CHUNK, 1, 77, 0.0F, 0, {"set_chunk 77 true"}},
  };
  for (const auto& c : cases) {
    // A fresh effect for each case keeps the recorded calls to that one request. It lives on the
    // stack, so dispatch() itself must not delete it on OP_CLOSE; only the record's dispatch entry
    // ends an effect.
    SpyEffect effect;
    std::array<char, frame::TEXT_CAPACITY> buffer{};
    EXPECT_EQ(effect.dispatch(c.opcode, c.index, c.value, buffer.data(), c.opt), c.answer) << "opcode " << c.opcode;
    EXPECT_EQ(effect.calls, c.calls) << "opcode " << c.opcode << " value " << c.value;
  }
}

TEST_F(EffectBaseTest, UnservedRequestsCallNothingAndWriteNothing) {
  const std::vector<std::int32_t> unserved = {
      13, 14, 15, 16, 17, 18, 19, 20, 21, 25, 1000, -1, std::numeric_limits<std::int32_t>::min()};
  for (const std::int32_t opcode : unserved) {
    SpyEffect effect;
    std::array<char, frame::TEXT_CAPACITY> buffer{};
    // A filler other than zero makes even a lone terminator written into the buffer show up.
    buffer.fill('#');
    EXPECT_EQ(effect.dispatch(opcode, 1, 1, buffer.data(), 1.0F), 0) << opcode;
    EXPECT_TRUE(effect.calls.empty()) << opcode;
    for (const char c : buffer) {
      ASSERT_EQ(c, '#') << opcode;
    }
  }
}

// The dispatcher has to test the pointer before it calls the hook, because the base versions of
// the text hooks write a terminator through it at once.
TEST_F(EffectBaseTest, NullBufferReachesNoTextNameOrChunkOperation) {
  for (const std::int32_t opcode :
       {frame::OP_SET_PROGRAM_NAME, frame::OP_GET_PROGRAM_NAME, frame::OP_GET_PARAM_UNIT, frame::OP_GET_PARAM_TEXT,
        frame::OP_GET_PARAM_TITLE, frame::OP_GET_CHUNK, frame::OP_SET_CHUNK}) {
    SpyEffect effect;
    EXPECT_EQ(effect.dispatch(opcode, 0, 0, nullptr, 0.0F), 0) << opcode;
    EXPECT_TRUE(effect.calls.empty()) << opcode;
  }
}

TEST_F(EffectBaseTest, ProgramRequestsKeepTheLastAcceptedNumber) {
  SpyEffect effect;
  // Before a program request arrives, the number is 0.
  EXPECT_EQ(effect.dispatch(frame::OP_GET_PROGRAM, 0, 0, nullptr, 0.0F), 0);
  effect.dispatch(frame::OP_SET_PROGRAM, 0, 15, nullptr, 0.0F);
  effect.dispatch(frame::OP_SET_PROGRAM, 0, 16, nullptr, 0.0F);
  effect.dispatch(frame::OP_SET_PROGRAM, 0, -1, nullptr, 0.0F);
#if INTPTR_MAX > INT32_MAX
  // A 64-bit value that would alias a valid number if cut to 32 bits.
  effect.dispatch(frame::OP_SET_PROGRAM, 0, (std::intptr_t{1} << 32) + 2, nullptr, 0.0F);
#endif
  // The answer is still 15 because refused requests leave the number alone. The range check must
  // run on the full pointer-sized value: (1 << 32) + 2 cut to 32 bits would pass as 2 and be read
  // back here.
  EXPECT_EQ(effect.dispatch(frame::OP_GET_PROGRAM, 0, 0, nullptr, 0.0F), 15);
}

TEST_F(EffectBaseTest, RateAndBlockSizeRequestsStoreTheirValues) {
  SpyEffect effect;
  effect.dispatch(frame::OP_SET_SAMPLE_RATE, 0, 0, nullptr, 48000.0F);
  effect.dispatch(frame::OP_SET_BLOCK_SIZE, 0, 512, nullptr, 0.0F);
  EXPECT_EQ(effect.sample_rate(), 48000.0F);
  EXPECT_EQ(effect.block_size(), 512);
}

TEST_F(EffectBaseTest, MeterAnswersTheScaledLevelTruncatedAndNeverOverflows) {
  const float huge = std::numeric_limits<float>::max();
  // The 65537 row also checks precision. 65537 × 32767 is 2147450879, just below the 32-bit
  // maximum, but a float product would round to 2147450880, so the multiplication needs a wider
  // type.
  const std::vector<std::pair<float, std::intptr_t>> cases = {
      {0.0F, 0},
      {0.5F, 16383},
      {1.0F, 32767},
      {-0.5F, -16383},
      {0.001F, 32},
      {std::nanf(""), 0},
      {-std::nanf(""), 0},
      {huge, std::numeric_limits<std::int32_t>::max()},
      {-huge, std::numeric_limits<std::int32_t>::min()},
      {std::numeric_limits<float>::infinity(), std::numeric_limits<std::int32_t>::max()},
      {-std::numeric_limits<float>::infinity(), std::numeric_limits<std::int32_t>::min()},
      {65537.0F, 2147450879},  // still inside 32 bits
  };
  for (const auto& [level, answer] : cases) {
    SpyEffect effect;
    effect.meter = level;
    EXPECT_EQ(effect.dispatch(frame::OP_GET_METER, 0, 0, nullptr, 0.0F), answer) << level;
  }
}

TEST_F(EffectBaseTest, FlagSettersChangeOneBitEach) {
  SpyEffect effect;
  // A reference to the effect's own record, so each setter's change is visible here without
  // fetching it again.
  HostRecord& record = *effect.record_address();
  effect.set_mono_ok(true);
  effect.set_replacing_ok(true);
  // Comparing the whole word also proves that no other flag is set from the start. The steps below
  // tell the bits apart: clearing mono leaves 0x10, so mono is 0x08 and replacing is 0x10, while
  // the clip flag adds 0x02.
  EXPECT_EQ(record.flags, 0x18);
  effect.set_has_clip(true);
  EXPECT_EQ(record.flags, 0x1A);
  effect.set_has_clip(false);
  EXPECT_EQ(record.flags, 0x18);
  effect.set_mono_ok(false);
  EXPECT_EQ(record.flags, 0x10);
  effect.set_has_meter(true);
  effect.set_chunk_programs(true);
  // The meter and chunk flags together add 0x24 to the remaining 0x10.
  EXPECT_EQ(record.flags, 0x34);
  // The values all differ, so a setter that wrote into a neighbouring field would be noticed.
  effect.set_realtime_qualities(3);
  effect.set_offline_qualities(4);
  effect.set_initial_delay(5);
  effect.set_unique_id(0x12345678);
  effect.set_input_count(7);
  effect.set_output_count(8);
  EXPECT_EQ(record.realtime_qualities, 3);
  EXPECT_EQ(record.offline_qualities, 4);
  EXPECT_EQ(record.initial_delay, 5);
  EXPECT_EQ(record.unique_id, 0x12345678);
  EXPECT_EQ(record.input_count, 7);
  EXPECT_EQ(record.output_count, 8);
}

TEST_F(EffectBaseTest, BaseTextOperationsLeaveEmptyTextsAndNoChunk) {
  SpyEffect spy;
  EffectBase& effect = spy;
  std::array<char, frame::TEXT_CAPACITY> text{};
  // Filling with 'x' before each call means that a terminator at the front was written by that
  // call and is not left from the previous one.
  const auto refill = [&text] { text.fill('x'); };
  refill();
  // The qualified name bypasses virtual dispatch, so the base body runs although the object is a
  // SpyEffect.
  effect.EffectBase::program_name(text.data());
  EXPECT_EQ(text[0], '\0');
  refill();
  // The base has no name to change, yet it empties the caller's text just like the functions that
  // read one.
  effect.EffectBase::rename_program(text.data());
  EXPECT_EQ(text[0], '\0');
  refill();
  effect.EffectBase::param_unit(0, text.data());
  EXPECT_EQ(text[0], '\0');
  refill();
  effect.EffectBase::param_text(0, text.data());
  EXPECT_EQ(text[0], '\0');
  refill();
  effect.EffectBase::param_title(0, text.data());
  EXPECT_EQ(text[0], '\0');
  EXPECT_EQ(effect.EffectBase::get_chunk(text.data(), true), 0);
  EXPECT_EQ(effect.EffectBase::set_chunk(text.data(), 24, false), 0);
  EXPECT_EQ(effect.EffectBase::get_param(3), 0.0F);
  EXPECT_EQ(effect.EffectBase::meter_level(), 0.0F);
}

TEST_F(EffectBaseTest, HostQueriesSendTheirCallbacks) {
  SpyEffect effect(RecordingHost::callback);
  HostRecord* record = effect.record_address();

  RecordingHost::answer_all(0);
  EXPECT_EQ(effect.host_version(), 1) << "a host answering 0 counts as version 1";
  // answer_all changes the reply but keeps the calls recorded so far, so the list checked at the
  // end covers the whole test.
  RecordingHost::answer_all(2);
  EXPECT_EQ(effect.host_version(), 2);
  RecordingHost::answer_all(0x1234);
  EXPECT_EQ(effect.host_current_id(), 0x1234);
  effect.host_idle();
  // The host's pin answer is inverted: 0 means connected and 1 means not connected.
  RecordingHost::answer_all(1);
  EXPECT_FALSE(effect.input_connected(3));
  RecordingHost::answer_all(0);
  EXPECT_TRUE(effect.input_connected(3));
  EXPECT_TRUE(effect.output_connected(3));

  struct Expected {
    std::int32_t opcode;
    std::int32_t index;
    std::intptr_t value;
  };
  // Both pin queries send the same opcode with the pin as index; value tells the sides apart, 0
  // for an input and 1 for an output. The list starts with the first version query, so
  // constructing the effect must not call the host.
  const std::vector<Expected> expected = {
      {frame::HOST_VERSION, 0, 0},       {frame::HOST_VERSION, 0, 0},       {frame::HOST_CURRENT_ID, 0, 0},
      {frame::HOST_IDLE, 0, 0},          {frame::HOST_PIN_CONNECTED, 3, 0}, {frame::HOST_PIN_CONNECTED, 3, 0},
      {frame::HOST_PIN_CONNECTED, 3, 1},
  };
  // Has to be an ASSERT, since the loop below indexes the recorded calls up to the expected size.
  ASSERT_EQ(RecordingHost::calls.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(RecordingHost::calls[i].effect, record) << i;
    EXPECT_EQ(RecordingHost::calls[i].opcode, expected[i].opcode) << i;
    EXPECT_EQ(RecordingHost::calls[i].index, expected[i].index) << i;
    EXPECT_EQ(RecordingHost::calls[i].value, expected[i].value) << i;
    EXPECT_EQ(RecordingHost::calls[i].ptr, nullptr) << i;
    EXPECT_EQ(RecordingHost::calls[i].opt, 0.0F) << i;
  }
}

// Without a callback the pins count as connected and the version as 1, the same results a host
// answering 0 would give. set_param_notify must still set the value and skip only the
// notification.
TEST_F(EffectBaseTest, HostQueriesWithoutAHostHaveFixedAnswers) {
  SpyEffect effect;
  EXPECT_EQ(effect.host_version(), 1);
  EXPECT_EQ(effect.host_current_id(), 0);
  effect.host_idle();
  EXPECT_TRUE(effect.input_connected(0));
  EXPECT_TRUE(effect.output_connected(0));
  effect.set_param_notify(2, 0.75F);
  EXPECT_EQ(effect.calls, std::vector<std::string>{"set_param 2 0.750000 hosts=0"});
  EXPECT_TRUE(RecordingHost::calls.empty());
}

TEST_F(EffectBaseTest, SetParamNotifySetsFirstThenTellsTheHost) {
  SpyEffect effect(RecordingHost::callback);
  effect.set_param_notify(2, 0.75F);
  // The host had heard nothing yet when set_param ran.
  EXPECT_EQ(effect.calls, std::vector<std::string>{"set_param 2 0.750000 hosts=0"});
  ASSERT_EQ(RecordingHost::calls.size(), 1U);
  // The host identifies an effect by its record, so the callback gets the record's address and not
  // that of the C++ object.
  EXPECT_EQ(RecordingHost::calls[0].effect, effect.record_address());
  EXPECT_EQ(RecordingHost::calls[0].opcode, frame::HOST_AUTOMATE);
  EXPECT_EQ(RecordingHost::calls[0].index, 2);
  EXPECT_EQ(RecordingHost::calls[0].value, 0);
  EXPECT_EQ(RecordingHost::calls[0].ptr, nullptr);
  EXPECT_EQ(RecordingHost::calls[0].opt, 0.75F);
}

}  // namespace

namespace {

// Throws from every operation an entry reaches.
class ThrowingEffect : public EffectBase {
 public:
  ThrowingEffect() : EffectBase(nullptr, 16, 6) {}
  // Counting here lets the test see that the close request really destroyed the effect, once and
  // not twice.
  ~ThrowingEffect() override { ++destroyed; }
  // With copying and moving ruled out, no temporary can add to the destruction count.
  ThrowingEffect(const ThrowingEffect&) = delete;
  ThrowingEffect& operator=(const ThrowingEffect&) = delete;
  ThrowingEffect(ThrowingEffect&&) = delete;
  ThrowingEffect& operator=(ThrowingEffect&&) = delete;

  void process_add(float** /*inputs*/, float** /*outputs*/, std::int32_t /*frames*/) override {
    throw std::runtime_error("process_add");
  }
  void process_replace(float** /*inputs*/, float** /*outputs*/, std::int32_t /*frames*/) override {
    throw std::runtime_error("process_replace");
  }
  void set_param(std::int32_t /*index*/, float /*value*/) override { throw std::runtime_error("set_param"); }
  float get_param(std::int32_t /*index*/) override { throw std::runtime_error("get_param"); }
  // Replaces the whole dispatcher, so even OP_IDENTIFY, which normally answers without calling a
  // hook, throws here.
  std::intptr_t dispatch(std::int32_t /*opcode*/, std::int32_t /*index*/, std::intptr_t /*value*/, void* /*ptr*/,
                         float /*opt*/) override {
    throw std::runtime_error("dispatch");
  }

  // Static because it is read after the effect itself is gone.
  static inline int destroyed = 0;
};

TEST(EntryBoundaryTest, NoExceptionCrossesAnEntry) {
  // The counter survives from one run of the test to the next within a process, so it starts again
  // from 0.
  ThrowingEffect::destroyed = 0;
  // Allocated with new because the close entry deletes it. An object on the stack, or a delete at
  // the end of this test, would mean destroying it twice.
  auto* effect = new ThrowingEffect();
  HostRecord* record = effect->record_address();
  std::array<float, 4> samples{};
  // Two channels of two frames each, cut from the four samples, which matches the frame count
  // passed below.
  std::array<float*, 2> channels = {samples.data(), samples.data() + 2};
  // The calls go through the record's function pointers, as a host makes them. The entries have to
  // catch what the virtual functions throw, because a host calling through a plain function
  // pointer cannot be expected to handle C++ exceptions.
  EXPECT_NO_THROW(record->process_add_fn(record, channels.data(), channels.data(), 2));
  EXPECT_NO_THROW(record->process_replace_fn(record, channels.data(), channels.data(), 2));
  EXPECT_NO_THROW(record->set_param_fn(record, 0, 1.0F));
  // An entry that returns a value needs a fallback when the call throws: 0.0 for a parameter, and
  // 0 for a dispatch other than close.
  EXPECT_EQ(record->get_param_fn(record, 0), 0.0F);
  EXPECT_EQ(record->dispatch_fn(record, frame::OP_IDENTIFY, 0, 0, nullptr, 0.0F), 0);
  // A close hook that throws still ends the effect.
  EXPECT_EQ(record->dispatch_fn(record, frame::OP_CLOSE, 0, 0, nullptr, 0.0F), 1);
  // The close request has ended the effect, so from here on only the static counter may be read,
  // neither effect nor record.
  EXPECT_EQ(ThrowingEffect::destroyed, 1);
}

}  // namespace
