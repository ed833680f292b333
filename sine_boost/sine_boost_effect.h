// Sine Boost: a boost of up to +24 dB plus an optional ring-modulated copy
// of the input, with a fixed or a swept sine carrier.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "frame/effect_base.h"
#include "frame/host_record.h"

namespace sine_boost {

struct LiveValues;
// Frames whose sines are worked out before their samples: enough to keep
// the sines back to back, few enough for the stack.
constexpr std::size_t RUN_FRAMES = 128;

constexpr std::int32_t PROGRAM_COUNT = 16;
constexpr std::int32_t PARAM_COUNT = 6;
constexpr std::int32_t UNIQUE_ID = frame::four_char_code('R', 'v', '5', '2');
constexpr std::size_t PROGRAM_NAME_SIZE = 24;  // 23 characters and the terminator
constexpr const char* DEFAULT_PROGRAM_NAME = "Init";

enum ParamIndex : std::int32_t { SIN_MIN = 0, SIN_MAX, SIN_MODE, SIN_FREQ, SIN_MIX, BOOST };

// The six parameters as the host sees them, in index order.
struct ParamInfo {
  const char* title;
  const char* unit;
  float default_value;
};

constexpr std::array<ParamInfo, PARAM_COUNT> PARAMS{{
    {" Sin Min", "   Hz   ", 0.25F},
    {" Sin Max", "   Hz   ", 0.75F},
    {" Sin Mode", " On/Off ", 0.0F},
    {" Sin Freq", "   Hz   ", 0.1F},
    {" Sin Mix", "   %    ", 0.0F},
    {" 24dB Boost", "   dB   ", 0.0625F},
}};

// The six live values: written by set_param on a host thread, read once per
// frame by the audio thread, which also corrects the swept bounds.
struct LiveParams {
  std::atomic<float> sin_min{PARAMS[SIN_MIN].default_value};
  std::atomic<float> sin_max{PARAMS[SIN_MAX].default_value};
  std::atomic<float> sin_mode{PARAMS[SIN_MODE].default_value};
  std::atomic<float> sin_freq{PARAMS[SIN_FREQ].default_value};
  std::atomic<float> sin_mix{PARAMS[SIN_MIX].default_value};
  std::atomic<float> boost{PARAMS[BOOST].default_value};

  static_assert(std::atomic<float>::is_always_lock_free);
};

// One stored parameter set with its name.
struct EffectProgram {
  EffectProgram();

  std::array<float, PARAM_COUNT> values;
  std::array<char, PROGRAM_NAME_SIZE> name;
};

using ProgramBank = std::unique_ptr<EffectProgram[]>;
// Makes a bank of `count` programs, or null when it cannot be allocated.
using ProgramBankFactory = ProgramBank (*)(std::int32_t count);
ProgramBank make_program_bank(std::int32_t count) noexcept;

class SineBoostEffect : public frame::EffectBase {
 public:
  // `make_bank` lets tests make the bank's allocation fail.
  explicit SineBoostEffect(frame::HostCallback host, ProgramBankFactory make_bank = make_program_bank);
  ~SineBoostEffect() override;

  SineBoostEffect(const SineBoostEffect&) = delete;
  SineBoostEffect& operator=(const SineBoostEffect&) = delete;
  SineBoostEffect(SineBoostEffect&&) = delete;
  SineBoostEffect& operator=(SineBoostEffect&&) = delete;

  // Any host thread; the audio thread sees the change from its next frame.
  void set_param(std::int32_t index, float value) override;
  float get_param(std::int32_t index) override;

  // Audio thread.
  void process_add(float** inputs, float** outputs, std::int32_t frames) override;
  void process_replace(float** inputs, float** outputs, std::int32_t frames) override;

  void select_program(std::int32_t index) override;
  void rename_program(char* name) override;
  void program_name(char* text) override;

  void param_unit(std::int32_t index, char* text) override;
  void param_text(std::int32_t index, char* text) override;
  void param_title(std::int32_t index, char* text) override;

  void on_suspend() override;

  // A value as a whole number without sign, rounded half up ("13" for 12.5).
  static void whole_number_text(float value, char* text);

  // For tests and tools that look inside.
  [[nodiscard]] std::int32_t frame_count() const { return frame_counter; }
  [[nodiscard]] float start_rate() const { return rate_at_start; }
  [[nodiscard]] const EffectProgram* program(std::int32_t index) const;

 private:
  std::atomic<float>& live(std::int32_t index);
  template <bool ADDING>
  void process_block(float** inputs, float** outputs, std::int32_t frames);
  // Audio thread, from process_block: frame by frame, for short blocks and
  // channels that overlap other than in place.
  template <bool ADDING>
  void process_frames(const float* in_left, const float* in_right, float* out_left, float* out_right,
                      std::size_t count);
  [[nodiscard]] LiveValues live_values() const;

  ProgramBank programs;
  LiveParams live_params;
  float rate_at_start;
  // Only the audio thread touches it after construction.
  std::int32_t frame_counter = 0;
};

}  // namespace sine_boost
