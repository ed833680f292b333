// Sine Boost as an LV2 plug-in: the same core as the VST 2 effect, behind
// LV2's C interface. Ports, in this order: the left and right audio input,
// the left and right audio output, then one control port per parameter in
// the core's index order (sine-boost.ttl describes them).
//
// Two things follow LV2's contract, not VST 2's: activate() starts the
// carrier's frame count again, and the carrier's frequencies are formed at
// the rate the host instantiates the plug-in with. A rate that is not
// finite and above 0 is refused (instantiate answers null); a control port
// that holds a NaN or an infinity is taken at its last finite value, or at
// its default before it had one.
#include <lv2/core/lv2.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>

#include "sine_boost/dsp/block_engine.h"
#include "sine_boost/dsp/params.h"
#include "sine_boost/dsp/sound.h"
#include "sine_boost/lv2/ports.h"

namespace {

using namespace sine_boost_lv2;
using sine_boost::ParamIndex;

std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// The engine's value source. The ports hold the host's values; the live
// values start from them and take a port's value again whenever the host
// changes it, so that a swept frame's corrected bounds stand, as they do in
// the VST 2 effect, until the host sets that bound anew. Ports do not change
// during run(), so the source reads them once per call. A port value that
// is not a number or infinite stands for the last finite value the port
// held (its default before any): it never reaches the samples.
class PortSource {
 public:
  PortSource() {
    for (std::size_t i = 0; i < CONTROLS; ++i) {
      finite_.at(i) = default_port_value(static_cast<ParamIndex>(i));
    }
  }

  // At activation: the corrected bounds belong to the instance's history.
  void forget() { seen_valid_ = false; }

  void take(const std::array<const float*, CONTROLS>& ports) {
    for (std::size_t i = 0; i < CONTROLS; ++i) {
      // An unconnected port (the host's fault) reads as the default.
      float port = ports.at(i) != nullptr ? *ports.at(i) : default_port_value(static_cast<ParamIndex>(i));
      if (std::isfinite(port)) {
        finite_.at(i) = port;
      } else {
        port = finite_.at(i);
      }
      if (!seen_valid_ || bits(port) != bits(seen_.at(i))) {
        seen_.at(i) = port;
        live_.at(i) = core_value(static_cast<ParamIndex>(i), port);
      }
    }
    seen_valid_ = true;
  }

  [[nodiscard]] float read(std::size_t /*frame*/, ParamIndex index) const { return live_.at(index); }

  // run() is the only writer here: nothing can have come in between.
  void write_back(ParamIndex index, float read, float corrected) {
    if (bits(live_.at(index)) == bits(read)) {
      live_.at(index) = corrected;
    }
  }

 private:
  std::array<float, CONTROLS> seen_{};
  std::array<float, CONTROLS> live_{};
  std::array<float, CONTROLS> finite_{};
  bool seen_valid_ = false;
};

struct Instance {
  explicit Instance(double rate) : sound(rate) {}

  std::array<const float*, 2> inputs{};
  std::array<float*, 2> outputs{};
  std::array<const float*, CONTROLS> controls{};
  PortSource values;
  sine_boost::Sound sound;
};

Instance* instance_of(LV2_Handle handle) { return static_cast<Instance*>(handle); }

LV2_Handle instantiate(const LV2_Descriptor* /*descriptor*/, double rate, const char* /*bundle_path*/,
                       const LV2_Feature* const* /*features*/) noexcept {
  // The carrier's frequencies are formed at this rate: at 0, a negative
  // rate or one not a number, every sample would be NaN for ever.
  if (!std::isfinite(rate) || rate <= 0.0) {
    return nullptr;
  }
  return new (std::nothrow) Instance(rate);
}

void connect_port(LV2_Handle handle, std::uint32_t port, void* data) noexcept {
  Instance& self = *instance_of(handle);
  if (port == IN_LEFT || port == IN_RIGHT) {
    self.inputs.at(port - IN_LEFT) = static_cast<const float*>(data);
  } else if (port == OUT_LEFT || port == OUT_RIGHT) {
    self.outputs.at(port - OUT_LEFT) = static_cast<float*>(data);
  } else if (port >= FIRST_CONTROL && port - FIRST_CONTROL < CONTROLS) {
    self.controls.at(port - FIRST_CONTROL) = static_cast<const float*>(data);
  }
}

void activate(LV2_Handle handle) noexcept {
  Instance& self = *instance_of(handle);
  self.sound.restart();
  self.values.forget();
}

// Real-time: no allocation, no lock, no system call.
void run(LV2_Handle handle, std::uint32_t frames) noexcept {
  Instance& self = *instance_of(handle);
  self.values.take(self.controls);
  if (frames == 0) {
    return;
  }
  self.sound.process<false>(self.values, {self.inputs[0], self.inputs[1], self.outputs[0], self.outputs[1]}, frames);
}

void deactivate(LV2_Handle /*handle*/) noexcept {}

void cleanup(LV2_Handle handle) noexcept { delete instance_of(handle); }

const void* extension_data(const char* /*uri*/) noexcept { return nullptr; }

constexpr LV2_Descriptor DESCRIPTOR{URI, instantiate, connect_port, activate, run, deactivate, cleanup, extension_data};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
  return index == 0 ? &DESCRIPTOR : nullptr;
}
