// Sine Boost: a boost of up to +24 dB plus an optional ring-modulated copy
// of the input, with a fixed or a swept sine carrier.
//
// Outside frame/, a "frame" is one sample per channel: the left and the
// right sample of the same instant.
//
// Threads. The host may call, at the same time:
// - on its audio thread: process_add, process_replace, and set_param and
//   get_param for automation;
// - on any other thread: set_param and get_param;
// - on its main thread (the dispatcher's requests): select_program,
//   rename_program, program_name and the parameter texts.
// The live values, the programs' values and the current program's index are
// atomics, so these never race; names are touched only by the main thread.
// Construction and destruction overlap no other call.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "frame/effect_base.h"
#include "frame/host_record.h"
#include "sine_boost/dsp/live_source.h"
#include "sine_boost/dsp/params.h"
#include "sine_boost/dsp/sound.h"

namespace sine_boost {

constexpr std::int32_t PROGRAM_COUNT = 16;
constexpr std::int32_t UNIQUE_ID = frame::four_char_code('R', 'v', '5', '2');
constexpr std::size_t PROGRAM_NAME_SIZE = 24;  // 23 characters and the terminator
constexpr const char* DEFAULT_PROGRAM_NAME = "Init";

// One stored parameter set with its name. The values are atomics because
// automation on the audio thread writes them while the main thread selects
// programs.
struct EffectProgram {
  EffectProgram();

  std::array<std::atomic<float>, PARAM_COUNT> values;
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

  // Any host thread, the audio thread included; processing sees the change
  // from its next frame.
  void set_param(std::int32_t index, float value) override;
  float get_param(std::int32_t index) override;

  // Audio thread.
  void process_add(float** inputs, float** outputs, std::int32_t frames) override;
  void process_replace(float** inputs, float** outputs, std::int32_t frames) override;

  // Main thread.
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
  [[nodiscard]] std::int32_t frame_count() const { return sound.frame_count(); }
  [[nodiscard]] float start_rate() const { return static_cast<float>(sound.carrier_rate()); }
  [[nodiscard]] const EffectProgram* program(std::int32_t index) const;

 private:
  template <bool ADDING>
  void process(float** inputs, float** outputs, std::int32_t frames);

  ProgramBank programs;
  LiveParams live_params;
  // The carrier's rate is the base's default of 44100 when the constructor
  // reads it, whatever rate the host announces later; nothing restarts the
  // count. Only the audio thread touches it after construction.
  Sound sound;
};

}  // namespace sine_boost
