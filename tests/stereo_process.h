// Runs one block through an effect, or through the host library's handle on
// one: the adding operation or the replacing one.
#pragma once

#include <array>
#include <cstdint>

namespace test_audio {

template <typename Effect>
void process(Effect& effect, bool adding, std::array<float*, 2> inputs, std::array<float*, 2> outputs,
             std::int32_t frames) {
  if (adding) {
    effect.process_add(inputs.data(), outputs.data(), frames);
  } else {
    effect.process_replace(inputs.data(), outputs.data(), frames);
  }
}

}  // namespace test_audio
