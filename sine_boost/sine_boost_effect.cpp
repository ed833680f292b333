#include "sine_boost/sine_boost_effect.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

#include "frame/entry.h"
#include "sine_boost/processing.h"

namespace sine_boost {

EffectProgram::EffectProgram() : values(), name() {
  for (std::size_t i = 0; i < PARAMS.size(); ++i) {
    values.at(i) = PARAMS.at(i).default_value;
  }
  std::strncpy(name.data(), DEFAULT_PROGRAM_NAME, name.size() - 1);
}

ProgramBank make_program_bank(std::int32_t count) noexcept {
  return ProgramBank(new (std::nothrow) EffectProgram[static_cast<std::size_t>(count)]);
}

SineBoostEffect::SineBoostEffect(frame::HostCallback host, ProgramBankFactory make_bank)
    : EffectBase(host, PROGRAM_COUNT, PARAM_COUNT),
      sin_min(PARAMS[SIN_MIN].default_value),
      sin_max(PARAMS[SIN_MAX].default_value),
      sin_mode(PARAMS[SIN_MODE].default_value),
      sin_freq(PARAMS[SIN_FREQ].default_value),
      sin_mix(PARAMS[SIN_MIX].default_value),
      boost(PARAMS[BOOST].default_value),
      rate_at_start(sample_rate()) {
  set_input_count(2);
  set_output_count(2);
  set_unique_id(UNIQUE_ID);
  set_mono_ok(true);
  set_replacing_ok(true);
  programs = make_bank(program_count);
  // Without a bank the effect still comes up, on the live defaults alone.
  // This class's own versions run here, as intended.
  if (programs) {
    select_program(0);  // NOLINT(clang-analyzer-optin.cplusplus.VirtualCall)
  }
  on_suspend();  // NOLINT(clang-analyzer-optin.cplusplus.VirtualCall)
}

SineBoostEffect::~SineBoostEffect() = default;

std::atomic<float>& SineBoostEffect::live(std::int32_t index) {
  switch (index) {
    case SIN_MIN:
      return sin_min;
    case SIN_MAX:
      return sin_max;
    case SIN_MODE:
      return sin_mode;
    case SIN_FREQ:
      return sin_freq;
    case SIN_MIX:
      return sin_mix;
    default:
      return boost;
  }
}

namespace {
bool is_param(std::int32_t index) { return index >= 0 && index < PARAM_COUNT; }
}  // namespace

void SineBoostEffect::set_param(std::int32_t index, float value) {
  if (!is_param(index)) {
    return;
  }
  if (programs) {
    programs[static_cast<std::size_t>(current_program_)].values.at(static_cast<std::size_t>(index)) = value;
  }
  live(index).store(value, std::memory_order_relaxed);
}

float SineBoostEffect::get_param(std::int32_t index) {
  return is_param(index) ? live(index).load(std::memory_order_relaxed) : 0.0F;
}

void SineBoostEffect::select_program(std::int32_t index) {
  if (!programs) {
    return;
  }
  current_program_ = index;
  const EffectProgram& chosen = programs[static_cast<std::size_t>(index)];
  for (std::int32_t i = 0; i < PARAM_COUNT; ++i) {
    set_param(i, chosen.values.at(static_cast<std::size_t>(i)));  // NOLINT(clang-analyzer-optin.cplusplus.VirtualCall)
  }
}

void SineBoostEffect::rename_program(char* name) {
  if (!programs) {
    return;
  }
  // A longer name is cut to what the field holds.
  auto& field = programs[static_cast<std::size_t>(current_program_)].name;
  const std::size_t length = strnlen(name, field.size() - 1);
  std::memcpy(field.data(), name, length);
  field.at(length) = '\0';
}

void SineBoostEffect::program_name(char* text) {
  if (!programs) {
    text[0] = '\0';
    return;
  }
  const auto& name = programs[static_cast<std::size_t>(current_program_)].name;
  if (std::strcmp(name.data(), DEFAULT_PROGRAM_NAME) == 0) {
    if (std::snprintf(text, frame::TEXT_CAPACITY, "%s %d", name.data(), current_program_ + 1) < 0) {
      text[0] = '\0';
    }
  } else {
    std::memcpy(text, name.data(), std::strlen(name.data()) + 1);
  }
}

const EffectProgram* SineBoostEffect::program(std::int32_t index) const {
  if (!programs || index < 0 || index >= program_count) {
    return nullptr;
  }
  return &programs[static_cast<std::size_t>(index)];
}

void SineBoostEffect::param_unit(std::int32_t index, char* text) {
  if (is_param(index)) {
    const char* unit = PARAMS.at(static_cast<std::size_t>(index)).unit;
    std::memcpy(text, unit, std::strlen(unit) + 1);
  }
}

void SineBoostEffect::param_title(std::int32_t index, char* text) {
  if (is_param(index)) {
    const char* title = PARAMS.at(static_cast<std::size_t>(index)).title;
    std::memcpy(text, title, std::strlen(title) + 1);
  }
}

void SineBoostEffect::on_suspend() {}

void SineBoostEffect::process_replace(float** inputs, float** outputs, std::int32_t frames) {
  process_block<false>(inputs, outputs, frames);
}

void SineBoostEffect::process_add(float** inputs, float** outputs, std::int32_t frames) {
  process_block<true>(inputs, outputs, frames);
}

namespace {
void write_back(std::atomic<float>& bound, float read, float corrected) {
  if (std::bit_cast<std::uint32_t>(read) != std::bit_cast<std::uint32_t>(corrected)) {
    // Lock-free like the loads; fails harmlessly when set_param came first.
    bound.compare_exchange_strong(read, corrected, std::memory_order_relaxed);
  }
}
}  // namespace

// Each frame reads the live values as they stand, so a change from another
// thread takes effect at the next frame; no copy is taken per block.
template <bool ADDING>
void SineBoostEffect::process_block(float** inputs, float** outputs, std::int32_t frames) {
  if (frames <= 0) {
    return;
  }
  const float* in_left = inputs[0];
  const float* in_right = inputs[1];
  float* out_left = outputs[0];
  float* out_right = outputs[1];
  const auto count = static_cast<std::size_t>(frames);
  for (std::size_t i = 0; i < count; ++i) {
    LiveValues values{sin_min.load(std::memory_order_relaxed),  sin_max.load(std::memory_order_relaxed),
                      sin_mode.load(std::memory_order_relaxed), sin_freq.load(std::memory_order_relaxed),
                      sin_mix.load(std::memory_order_relaxed),  boost.load(std::memory_order_relaxed)};
    const float low = values.sin_min;
    const float high = values.sin_max;
    const Carrier carrier = frame_carrier(values, frame_counter, rate_at_start);
    // Write back only a bound that was corrected, and only while it still
    // holds what this frame read: a value the host set meanwhile wins, and
    // the next swept frame corrects it if it needs to.
    write_back(sin_min, low, values.sin_min);
    write_back(sin_max, high, values.sin_max);
    // Left is finished before right is read: a host may pass the left
    // output as the right input.
    if constexpr (ADDING) {
      out_left[i] = added_sample(carrier, values, in_left[i], out_left[i]);
      out_right[i] = added_sample(carrier, values, in_right[i], out_right[i]);
    } else {
      out_left[i] = replaced_sample(carrier, values, in_left[i]);
      out_right[i] = replaced_sample(carrier, values, in_right[i]);
    }
    frame_counter = next_frame(frame_counter);
  }
}

}  // namespace sine_boost

namespace frame {
EffectBase* create_effect(HostCallback host) noexcept { return new (std::nothrow) sine_boost::SineBoostEffect(host); }
}  // namespace frame
