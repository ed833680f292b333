// The effect's model: live values, the program bank and program names.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "frame/entry.h"
#include "sine_boost/vst2/sine_boost_effect.h"
#include "test_values.h"

namespace {

using sine_boost::SineBoostEffect;

using test_values::bits;

// Exercises the effect as a host sees it apart from the sound: parameters, sixteen programs, their
// names, and closing. Setting a parameter writes the live value and the selected program together,
// and selecting a program loads its values into the live ones. Without a bank the live values work
// alone. The name tests read what the effect shows, which can differ from the stored name, through
// a helper that reads it within a fixed buffer. The closing tests share one global event list,
// which must be cleared before each.
std::string name_of(SineBoostEffect& effect) {
  std::array<char, frame::TEXT_CAPACITY> text{};
  // Filled with a visible character so that a missing terminator shows up as trailing marks
  // instead of passing by luck on a zeroed buffer.
  text.fill('#');
  effect.program_name(text.data());
  return {text.data(), strnlen(text.data(), text.size())};
}

TEST(ProgramsTest, NewEffectHasItsDefaultsAndRecordSettings) {
  SineBoostEffect effect(nullptr);
  const std::array<float, 6> defaults = {0.25F, 0.75F, 0.0F, 0.1F, 0.0F, 0.0625F};
  for (std::int32_t i = 0; i < 6; ++i) {
    EXPECT_EQ(bits(effect.get_param(i)), bits(defaults.at(static_cast<std::size_t>(i)))) << i;
  }
  for (std::int32_t p = 0; p < 16; ++p) {
    const auto* program = effect.program(p);
    ASSERT_NE(program, nullptr);
    // The stored name carries no number; the number in "Init 1" is added when the name is shown.
    EXPECT_STREQ(program->name.data(), "Init");
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(bits(program->values.at(i)), bits(defaults.at(i)));
    }
  }
  EXPECT_EQ(name_of(effect), "Init 1");
  EXPECT_EQ(effect.current_program(), 0);
  EXPECT_EQ(effect.frame_count(), 0);
  EXPECT_EQ(effect.start_rate(), 44100.0F);
  const frame::HostRecord& record = *effect.record_address();
  EXPECT_EQ(record.input_count, 2);
  EXPECT_EQ(record.output_count, 2);
  EXPECT_EQ(record.flags, 0x18);
  EXPECT_EQ(record.unique_id, 0x52763532);
}

TEST(ProgramsTest, ParametersOutsideTheTableAreIgnored) {
  SineBoostEffect effect(nullptr);
  // 6 is the first index past the table and -1 the last before it.
  for (const std::int32_t index : {6, -1, 1000}) {
    effect.set_param(index, 0.9F);
    // Reading outside the table gives 0, not the 0.9 just written.
    EXPECT_EQ(effect.get_param(index), 0.0F) << index;
  }
  EXPECT_EQ(effect.get_param(5), 0.0625F);
  // A default-made program serves as the yardstick: the ignored writes must not have reached the
  // stored values either.
  const sine_boost::EffectProgram fresh;
  for (std::size_t i = 0; i < fresh.values.size(); ++i) {
    EXPECT_EQ(bits(effect.program(0)->values.at(i)), bits(fresh.values.at(i))) << i;
  }
}

TEST(ProgramsTest, ValuesAreStoredBitForBitWithoutClamping) {
  SineBoostEffect effect(nullptr);
  // Above 1, below 0, negative zero, a NaN with a payload, and the smallest denormal. Clamping,
  // arithmetic or flushing to zero on the way would change at least one of them.
  const std::vector<float> values = {3.5F, -0.2F, -0.0F, std::bit_cast<float>(0x7FC01234U), 1e-45F};
  for (const float value : values) {
    effect.set_param(3, value);
    // Bits are compared because NaN is unequal to itself and -0 equals 0, so a comparison by value
    // would fail for one and miss the other.
    EXPECT_EQ(bits(effect.get_param(3)), bits(value));
    EXPECT_EQ(bits(effect.program(0)->values[3]), bits(value));
  }
}

TEST(ProgramsTest, EachProgramKeepsItsOwnValues) {
  SineBoostEffect effect(nullptr);
  effect.select_program(2);
  effect.set_param(3, 0.7F);
  effect.select_program(0);
  // Program 0 still has its default, so the 0.7 went to program 2 alone.
  EXPECT_EQ(effect.get_param(3), 0.1F);
  effect.select_program(2);
  EXPECT_EQ(effect.get_param(3), 0.7F);
}

TEST(ProgramsTest, DefaultNamesCarryTheProgramNumber) {
  SineBoostEffect effect(nullptr);
  // Programs are counted from 0 but shown from 1, so index 5 reads "Init 6".
  effect.select_program(5);
  EXPECT_EQ(name_of(effect), "Init 6");
  effect.select_program(15);
  EXPECT_EQ(name_of(effect), "Init 16");
}

TEST(ProgramsTest, RenamingChangesOnlyTheSelectedProgram) {
  struct Case {
    std::string given;
    std::string shown;
  };
  // A name that is exactly "Init" gets the number even when the host set it, while "init" and
  // "Init 4" are shown as given. At most 23 characters are kept: 24 and 200 are both cut to that.
  const std::vector<Case> cases = {
      {"Bright Ring", "Bright Ring"},
      {"Init", "Init 4"},
      {"init", "init"},
      {"", ""},
      {"Init 4", "Init 4"},
      {std::string(23, 'a'), std::string(23, 'a')},
      {std::string(24, 'b'), std::string(23, 'b')},
      {std::string(200, 'c'), std::string(23, 'c')},
  };
  for (const auto& c : cases) {
    SineBoostEffect effect(nullptr);
    effect.select_program(3);
    // A copy, because rename_program is handed a writable pointer and the table entries are const.
    std::string given = c.given;
    effect.rename_program(given.data());
    EXPECT_EQ(name_of(effect), c.shown) << c.given;
    const auto& stored = effect.program(3)->name;
    EXPECT_EQ(stored.back(), '\0') << "the field always ends in a terminator";
    for (std::int32_t p = 0; p < 16; ++p) {
      if (p != 3) {
        EXPECT_STREQ(effect.program(p)->name.data(), "Init") << p;
      }
    }
  }
}

TEST(ProgramsTest, EffectWithoutABankRunsOnLiveValuesAlone) {
  // Stands in for a bank that could not be made: the factory returns an empty ProgramBank and the
  // constructor must carry on with it.
  const auto failing_bank = [](std::int32_t /*count*/) noexcept { return sine_boost::ProgramBank(); };
  SineBoostEffect effect(nullptr, failing_bank);
  EXPECT_EQ(effect.program(0), nullptr);
  EXPECT_EQ(effect.get_param(0), 0.25F) << "live defaults without a bank";
  effect.set_param(4, 0.5F);
  EXPECT_EQ(effect.get_param(4), 0.5F);
  effect.select_program(7);
  // With no program to load, the selection is refused and the index stays at 0.
  EXPECT_EQ(effect.current_program(), 0);
  EXPECT_EQ(effect.get_param(4), 0.5F);
  std::string name = "Lost";
  // There is nowhere to store a name, so this has no effect and the name shown is the empty
  // string.
  effect.rename_program(name.data());
  EXPECT_EQ(name_of(effect), "");
  EXPECT_EQ(effect.record_address()->flags, 0x18);
  EXPECT_EQ(effect.dispatch(frame::OP_SET_PROGRAM, 0, 3, nullptr, 0.0F), 0);
}

// Records the order of the close hook and the destructor.
std::vector<std::string> close_events;

class ClosingEffect : public SineBoostEffect {
 public:
  // No host callback is given, as in the other tests here.
  ClosingEffect() : SineBoostEffect(nullptr) {}
  ~ClosingEffect() override { close_events.emplace_back("destructor"); }
  // Copies and moves are deleted, since a second object would add its own "destructor" to the
  // list.
  ClosingEffect(const ClosingEffect&) = delete;
  ClosingEffect& operator=(const ClosingEffect&) = delete;
  ClosingEffect(ClosingEffect&&) = delete;
  ClosingEffect& operator=(ClosingEffect&&) = delete;
  void on_close() override { close_events.emplace_back("on_close"); }
};

TEST(ProgramsTest, CloseThroughTheEntryRunsOnCloseThenDestroys) {
  close_events.clear();
  // Allocated with new and not deleted here: closing through the entry destroys the object, and
  // the record must not be used after that.
  auto* effect = new ClosingEffect();
  frame::HostRecord* record = effect->record_address();
  // The entry answers 1, where dispatch called directly answers 0 to the same request.
  EXPECT_EQ(frame::dispatch_entry(record, frame::OP_CLOSE, 0, 0, nullptr, 0.0F), 1);
  EXPECT_EQ(close_events, (std::vector<std::string>{"on_close", "destructor"}));
}

TEST(ProgramsTest, CloseSentToDispatchDirectlyKeepsTheObject) {
  close_events.clear();
  // Lives on the stack, so a dispatch that deleted the object itself would be an error; destroying
  // is the entry's part.
  ClosingEffect effect;
  EXPECT_EQ(effect.dispatch(frame::OP_CLOSE, 0, 0, nullptr, 0.0F), 0);
  // Checked while the effect is still alive; its destructor adds its own event later, at the end
  // of the scope.
  EXPECT_EQ(close_events, std::vector<std::string>{"on_close"});
}

TEST(ProgramsTest, EntriesForwardToTheEffect) {
  SineBoostEffect effect(nullptr);
  frame::HostRecord* record = effect.record_address();
  // The entries are given just the record and must find the effect from it.
  frame::set_param_entry(record, 4, 0.25F);
  EXPECT_EQ(bits(frame::get_param_entry(record, 4)), bits(0.25F));
  EXPECT_EQ(frame::dispatch_entry(record, frame::OP_IDENTIFY, 0, 0, nullptr, 0.0F), 0x4E764566);
}

}  // namespace
