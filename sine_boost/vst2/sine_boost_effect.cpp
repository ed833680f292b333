#include "sine_boost/vst2/sine_boost_effect.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "frame/entry.h"
#include "frame/text.h"

namespace sine_boost {

namespace {
bool is_param(std::int32_t index) { return index >= 0 && index < PARAM_COUNT; }
auto at(std::int32_t index) { return static_cast<std::size_t>(index); }
}  // namespace

EffectProgram::EffectProgram() : name() {
  for (std::size_t i = 0; i < PARAMS.size(); ++i) {
    values.at(i).store(PARAMS.at(i).default_value, std::memory_order_relaxed);
  }
  std::strncpy(name.data(), DEFAULT_PROGRAM_NAME, name.size() - 1);
}

ProgramBank make_program_bank(std::int32_t count) noexcept {
  return ProgramBank(new (std::nothrow) EffectProgram[at(count)]);
}

SineBoostEffect::SineBoostEffect(frame::HostCallback host, ProgramBankFactory make_bank)
    : EffectBase(host, PROGRAM_COUNT, PARAM_COUNT), sound(static_cast<double>(sample_rate())) {
  set_input_count(2);
  set_output_count(2);
  set_unique_id(UNIQUE_ID);
  set_mono_ok(true);
  set_replacing_ok(true);
  for (std::size_t i = 0; i < PARAMS.size(); ++i) {
    live_params.at(i).store(PARAMS.at(i).default_value, std::memory_order_relaxed);
  }
  programs = make_bank(program_count);
  // Without a bank the effect still comes up, on the live defaults alone.
  // This class's own versions run here, as intended.
  if (programs) {
    select_program(0);  // NOLINT(clang-analyzer-optin.cplusplus.VirtualCall)
  }
  on_suspend();  // NOLINT(clang-analyzer-optin.cplusplus.VirtualCall)
}

SineBoostEffect::~SineBoostEffect() = default;

void SineBoostEffect::set_param(std::int32_t index, float value) {
  if (!is_param(index)) {
    return;
  }
  if (programs) {
    programs[at(current_program_.load(std::memory_order_relaxed))].values.at(at(index)).store(
        value, std::memory_order_relaxed);
  }
  live_params.at(at(index)).store(value, std::memory_order_relaxed);
}

float SineBoostEffect::get_param(std::int32_t index) {
  return is_param(index) ? live_params.at(at(index)).load(std::memory_order_relaxed) : 0.0F;
}

// The chosen program's values become the live ones; they are not stored
// back into it, so that automation writing it meanwhile is not undone.
void SineBoostEffect::select_program(std::int32_t index) {
  if (!programs) {
    return;
  }
  current_program_.store(index, std::memory_order_relaxed);
  const EffectProgram& chosen = programs[at(index)];
  for (std::size_t i = 0; i < PARAMS.size(); ++i) {
    live_params.at(i).store(chosen.values.at(i).load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
}

void SineBoostEffect::rename_program(char* name) {
  if (!programs) {
    return;
  }
  // A longer name is cut to what the field holds.
  auto& field = programs[at(current_program_.load(std::memory_order_relaxed))].name;
  const std::size_t length = strnlen(name, field.size() - 1);
  std::memcpy(field.data(), name, length);
  field.at(length) = '\0';
}

void SineBoostEffect::program_name(char* text) {
  if (!programs) {
    text[0] = '\0';
    return;
  }
  const std::int32_t current = current_program_.load(std::memory_order_relaxed);
  const auto& name = programs[at(current)].name;
  if (std::strcmp(name.data(), DEFAULT_PROGRAM_NAME) != 0) {
    frame::copy_text(name.data(), text);
  } else if (std::snprintf(text, frame::TEXT_CAPACITY, "%s %d", name.data(), current + 1) < 0) {
    text[0] = '\0';
  }
}

const EffectProgram* SineBoostEffect::program(std::int32_t index) const {
  if (!programs || index < 0 || index >= program_count) {
    return nullptr;
  }
  return &programs[at(index)];
}

void SineBoostEffect::param_unit(std::int32_t index, char* text) {
  if (is_param(index)) {
    frame::copy_text(PARAMS.at(at(index)).unit, text);
  }
}

void SineBoostEffect::param_title(std::int32_t index, char* text) {
  if (is_param(index)) {
    frame::copy_text(PARAMS.at(at(index)).title, text);
  }
}

void SineBoostEffect::on_suspend() {}

void SineBoostEffect::process_replace(float** inputs, float** outputs, std::int32_t frames) {
  process<false>(inputs, outputs, frames);
}

void SineBoostEffect::process_add(float** inputs, float** outputs, std::int32_t frames) {
  process<true>(inputs, outputs, frames);
}

// Each frame reads the live values as they stand, so a change from another
// thread takes effect at the next frame; no copy is taken per block.
template <bool ADDING>
void SineBoostEffect::process(float** inputs, float** outputs, std::int32_t frames) {
  if (frames <= 0) {
    return;
  }
  LiveSource source(live_params);
  sound.process<ADDING>(source, {inputs[0], inputs[1], outputs[0], outputs[1]}, at(frames));
}

}  // namespace sine_boost

namespace frame {
EffectBase* create_effect(HostCallback host) noexcept { return new (std::nothrow) sine_boost::SineBoostEffect(host); }
}  // namespace frame
