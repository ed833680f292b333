/*
 * Fills in the record through which the host reaches an effect, and turns the host's numbered
 * requests into virtual calls whose defaults do little or nothing. The host calls the record's C
 * functions, which find the object through `effect_object`; requests then pass through `dispatch`,
 * which screens opcode, pointer and program index before it calls a hook that a derived effect may
 * override. Calls the other way go through `call_host`, which hands the host the same record's
 * address and relies on its callers to have ruled out a null host.
 */
#include "frame/effect_base.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "frame/entry.h"

namespace frame {

EffectBase::EffectBase(HostCallback host, std::int32_t program_count, std::int32_t param_count)
    : host(host), program_count(program_count), param_count(param_count), record() {
  // Must come before the assignments below. Fields not set here, such as the flags and the initial
  // delay, stay zero until a setter changes them.
  std::memset(&record, 0, sizeof record);
  record.magic = RECORD_MAGIC;
  record.dispatch_fn = dispatch_entry;
  record.process_add_fn = process_add_entry;
  record.set_param_fn = set_param_entry;
  record.get_param_fn = get_param_entry;
  record.process_replace_fn = process_replace_entry;
  record.program_count = program_count;
  record.param_count = param_count;
  record.input_count = 1;
  record.output_count = 2;
  record.io_ratio = 1.0F;
  // The entry functions get only the record, so this pointer is their way back to the object and
  // its overrides.
  record.effect_object = this;
  record.user_data = nullptr;
  record.unique_id = DEFAULT_UNIQUE_ID;
  record.version = 1;
}

void EffectBase::set_param(std::int32_t /*index*/, float /*value*/) {}
float EffectBase::get_param(std::int32_t /*index*/) { return 0.0F; }

// The value is stored before the host hears of it, so a host that reads the parameter back during
// the callback gets the new one.
void EffectBase::set_param_notify(std::int32_t index, float value) {
  set_param(index, value);
  if (host != nullptr) {
    call_host(HOST_AUTOMATE, index, 0, value);
  }
}

void EffectBase::process_replace(float** /*inputs*/, float** /*outputs*/, std::int32_t /*frames*/) {}

namespace {

// OP_GET_METER answers level x 32767 truncated toward zero. Levels whose
// product lies outside 32 bits answer the nearest extreme, NaN answers 0.
std::intptr_t meter_answer(float level) {
  // In double the product is exact, so truncation acts on the true value: 0.5 gives 16383.5 and
  // answers 16383, -0.5 answers -16383.
  const double scaled = std::trunc(static_cast<double>(level) * 32767.0);
  // NaN compares false with both limits below and would reach the final cast, which is undefined
  // for it.
  if (std::isnan(scaled)) {
    return 0;
  }
  // Level 65538 gives 2147483646 and still fits; 65539 is past the limit and answers 2147483647.
  if (scaled >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (scaled <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(scaled);
}

// Requests whose `ptr` the called operation writes or reads.
bool uses_ptr(std::int32_t opcode) {
  // An opcode that hands `ptr` to a hook belongs in this list, because the hooks write through it
  // without a null check of their own.
  switch (opcode) {
    case OP_SET_PROGRAM_NAME:
    case OP_GET_PROGRAM_NAME:
    case OP_GET_PARAM_UNIT:
    case OP_GET_PARAM_TEXT:
    case OP_GET_PARAM_TITLE:
    case OP_GET_CHUNK:
    case OP_SET_CHUNK:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::intptr_t EffectBase::dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr, float opt) {
  // The unsigned comparison rejects negative opcodes too: -1 becomes 4294967295, above OP_LAST.
  if (static_cast<std::uint32_t>(opcode) > static_cast<std::uint32_t>(OP_LAST)) {
    return 0;
  }
  // A host that passes no buffer gets nothing written and nothing read.
  if (ptr == nullptr && uses_ptr(opcode)) {
    return 0;
  }
  auto* text = static_cast<char*>(ptr);
  switch (opcode) {
    case OP_OPEN:
      on_open();
      return 0;
    case OP_CLOSE:
      // Only the hook runs here; `dispatch_entry` deletes the object after this call returns or
      // throws.
      on_close();
      return 0;
    case OP_SET_PROGRAM:
      // Compared at full width before narrowing, so on a 64-bit host 4294967296 is refused instead
      // of turning into program 0. A refused index leaves the current program as it was.
      if (value >= 0 && value < program_count) {
        select_program(static_cast<std::int32_t>(value));
      }
      return 0;
    case OP_GET_PROGRAM:
      return current_program();
    case OP_SET_PROGRAM_NAME:
      rename_program(text);
      return 0;
    case OP_GET_PROGRAM_NAME:
      program_name(text);
      return 0;
    case OP_GET_PARAM_UNIT:
      param_unit(index, text);
      return 0;
    case OP_GET_PARAM_TEXT:
      param_text(index, text);
      return 0;
    case OP_GET_PARAM_TITLE:
      param_title(index, text);
      return 0;
    case OP_GET_METER:
      return meter_answer(meter_level());
    case OP_SET_SAMPLE_RATE:
      set_sample_rate(opt);
      return 0;
    case OP_SET_BLOCK_SIZE:
      // Block sizes are 32-bit in the interface; a wider value keeps its low bits.
      set_block_size(static_cast<std::int32_t>(value));
      return 0;
    case OP_POWER:
      if (value == 0) {
        on_suspend();
      } else {
        on_resume();
      }
      return 0;
    case OP_IDENTIFY:
      return IDENTIFY_ANSWER;
    case OP_GET_CHUNK:
      return get_chunk(ptr, index != 0);
    case OP_SET_CHUNK:
      return set_chunk(ptr, static_cast<std::int32_t>(value), index != 0);
    default:
      // Editor requests and the unserved numbers.
      return 0;
  }
}

void EffectBase::on_open() {}
void EffectBase::on_close() {}

// Relaxed order covers the index alone. An override that changes other data along with the program
// needs its own synchronisation.
std::int32_t EffectBase::current_program() { return current_program_.load(std::memory_order_relaxed); }
void EffectBase::select_program(std::int32_t program) { current_program_.store(program, std::memory_order_relaxed); }
// The text defaults write just a terminator, so the host reads an empty string and not whatever
// its buffer held.
void EffectBase::rename_program(char* text) { text[0] = '\0'; }
void EffectBase::program_name(char* text) { text[0] = '\0'; }
void EffectBase::param_unit(std::int32_t /*index*/, char* text) { text[0] = '\0'; }
void EffectBase::param_text(std::int32_t /*index*/, char* text) { text[0] = '\0'; }
void EffectBase::param_title(std::int32_t /*index*/, char* text) { text[0] = '\0'; }

float EffectBase::meter_level() { return 0.0F; }
std::int32_t EffectBase::get_chunk(void* /*data*/, bool /*current_program_only*/) { return 0; }
std::int32_t EffectBase::set_chunk(void* /*data*/, std::int32_t /*size*/, bool /*current_program_only*/) { return 0; }

void EffectBase::set_sample_rate(float rate) { sample_rate_ = rate; }
void EffectBase::set_block_size(std::int32_t size) { block_size_ = size; }
void EffectBase::on_suspend() {}
void EffectBase::on_resume() {}

void EffectBase::set_unique_id(std::int32_t id) { record.unique_id = id; }
void EffectBase::set_input_count(std::int32_t count) { record.input_count = count; }
void EffectBase::set_output_count(std::int32_t count) { record.output_count = count; }

// Touches only the bits in `flag`: clearing 4 from 5 leaves 1.
void EffectBase::set_flag(std::int32_t flag, bool on) {
  if (on) {
    record.flags |= flag;
  } else {
    record.flags &= ~flag;
  }
}

void EffectBase::set_has_meter(bool on) { set_flag(FLAG_HAS_METER, on); }
void EffectBase::set_has_clip(bool on) { set_flag(FLAG_HAS_CLIP, on); }
void EffectBase::set_mono_ok(bool on) { set_flag(FLAG_MONO_OK, on); }
void EffectBase::set_replacing_ok(bool on) { set_flag(FLAG_REPLACING_OK, on); }
void EffectBase::set_chunk_programs(bool on) { set_flag(FLAG_CHUNK_PROGRAMS, on); }
void EffectBase::set_realtime_qualities(std::int32_t qualities) { record.realtime_qualities = qualities; }
void EffectBase::set_offline_qualities(std::int32_t qualities) { record.offline_qualities = qualities; }
void EffectBase::set_initial_delay(std::int32_t frames) { record.initial_delay = frames; }

float EffectBase::sample_rate() { return sample_rate_; }
std::int32_t EffectBase::block_size() { return block_size_; }

std::intptr_t EffectBase::call_host(std::int32_t opcode, std::int32_t index, std::intptr_t value, float opt) {
  return host(&record, opcode, index, value, nullptr, opt);
}

std::int32_t EffectBase::host_version() {
  if (host == nullptr) {
    return 1;
  }
  const std::intptr_t answer = call_host(HOST_VERSION, 0, 0, 0.0F);
  // An answer of 0 counts as no answer and reports version 1, the same as having no host.
  return answer == 0 ? 1 : static_cast<std::int32_t>(answer);
}

std::int32_t EffectBase::host_current_id() {
  if (host == nullptr) {
    return 0;
  }
  return static_cast<std::int32_t>(call_host(HOST_CURRENT_ID, 0, 0, 0.0F));
}

void EffectBase::host_idle() {
  if (host != nullptr) {
    call_host(HOST_IDLE, 0, 0, 0.0F);
  }
}

bool EffectBase::input_connected(std::int32_t pin) {
  // Zero means connected, so a pin counts as connected unless the host says otherwise. The third
  // argument picks the side: 0 for inputs, 1 for outputs.
  return host == nullptr || call_host(HOST_PIN_CONNECTED, pin, 0, 0.0F) == 0;
}

bool EffectBase::output_connected(std::int32_t pin) {
  return host == nullptr || call_host(HOST_PIN_CONNECTED, pin, 1, 0.0F) == 0;
}

}  // namespace frame
