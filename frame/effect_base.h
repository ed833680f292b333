// The generic half of every effect: owns the record the host holds, keeps
// what every effect shares with its host, and declares the operations the
// entry functions and the dispatcher reach.
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/host_record.h"

namespace frame {

class EffectBase {
 public:
  EffectBase(HostCallback host, std::int32_t program_count, std::int32_t param_count);
  virtual ~EffectBase() = default;

  // The host holds the address of `record`, and the record points back here:
  // the object never moves.
  EffectBase(const EffectBase&) = delete;
  EffectBase& operator=(const EffectBase&) = delete;
  EffectBase(EffectBase&&) = delete;
  EffectBase& operator=(EffectBase&&) = delete;

  // Parameter access; called from the host's threads, possibly while the
  // audio thread processes.
  virtual void set_param(std::int32_t index, float value);
  virtual float get_param(std::int32_t index);
  // Sets the parameter, then tells the host (HOST_AUTOMATE).
  virtual void set_param_notify(std::int32_t index, float value);

  // Audio thread. Each channel pointer holds at least `frames` samples.
  virtual void process_add(float** inputs, float** outputs, std::int32_t frames) = 0;
  virtual void process_replace(float** inputs, float** outputs, std::int32_t frames);

  // The host request dispatcher: one opcode, one operation.
  virtual std::intptr_t dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr, float opt);

  virtual void on_open();
  virtual void on_close();

  // Programs. `select_program` trusts its index: the dispatcher checks it.
  virtual std::int32_t current_program();
  virtual void select_program(std::int32_t program);
  virtual void rename_program(char* text);
  virtual void program_name(char* text);

  // Parameter texts for the host's displays; `text` holds TEXT_CAPACITY bytes.
  virtual void param_unit(std::int32_t index, char* text);
  virtual void param_text(std::int32_t index, char* text);
  virtual void param_title(std::int32_t index, char* text);

  virtual float meter_level();
  virtual std::int32_t get_chunk(void* data, bool current_program_only);
  virtual std::int32_t set_chunk(void* data, std::int32_t size, bool current_program_only);

  virtual void set_sample_rate(float rate);
  virtual void set_block_size(std::int32_t size);
  virtual void on_suspend();
  virtual void on_resume();

  // Record setters; a concrete effect calls them from its constructor.
  virtual void set_unique_id(std::int32_t id);
  virtual void set_input_count(std::int32_t count);
  virtual void set_output_count(std::int32_t count);
  virtual void set_has_meter(bool on);
  virtual void set_has_clip(bool on);
  virtual void set_mono_ok(bool on);
  virtual void set_replacing_ok(bool on);
  virtual void set_chunk_programs(bool on);
  virtual void set_realtime_qualities(std::int32_t qualities);
  virtual void set_offline_qualities(std::int32_t qualities);
  virtual void set_initial_delay(std::int32_t frames);

  virtual float sample_rate();
  virtual std::int32_t block_size();

  // Questions to the host, each with a fixed answer when there is no host.
  virtual std::int32_t host_version();
  virtual std::int32_t host_current_id();
  virtual void host_idle();
  virtual bool input_connected(std::int32_t pin);
  virtual bool output_connected(std::int32_t pin);

  // Eight-character number texts; `text` holds at least 9 bytes.
  virtual void level_to_db_text(float level, char* text);
  virtual void samples_to_hz_text(float samples, char* text);
  virtual void samples_to_ms_text(float samples, char* text);
  virtual void float_to_text(float value, char* text);
  virtual void int_to_text(std::int32_t value, char* text);

  HostRecord* record_address() { return &record; }

 protected:
  float sample_rate_ = 44100.0F;
  HostCallback host;
  std::int32_t program_count;
  std::int32_t param_count;
  // Written by the dispatcher's thread, read by set_param on any thread.
  std::atomic<std::int32_t> current_program_{0};
  std::int32_t block_size_ = 1024;
  HostRecord record;

 private:
  std::intptr_t call_host(std::int32_t opcode, std::int32_t index, std::intptr_t value, float opt);
  void set_flag(std::int32_t flag, bool on);
};

}  // namespace frame
