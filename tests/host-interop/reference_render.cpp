// Renders a stereo file through the tests' own formulation of the effect's
// sound, which shares no code with the plug-in, as a host that first ran the
// effect for PREROLL frames of silence would hear it.
//   sb_reference_render IN OUT PREROLL [INDEX=VALUE]...
// A real host's export that equals this file has been through arithmetic
// that the plug-in's own build cannot change unnoticed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "reference_processing.h"
#include "tools/common/audio_file.h"
#include "tools/common/formats.h"

namespace {

constexpr std::int32_t BLOCK = 1024;

int render(int argc, char** argv) {
  if (argc < 4) {
    fmt::print(stderr, "usage: sb_reference_render IN OUT PREROLL [INDEX=VALUE]...\n");
    return 2;
  }
  reference::Model model;
  for (int i = 4; i < argc; ++i) {
    const std::string setting = argv[i];
    const auto equals = setting.find('=');
    model.set(std::stoi(setting.substr(0, equals)), std::stof(setting.substr(equals + 1)));
  }
  sbhost::InputFile input(argv[1]);
  if (input.channels() != 2) {
    fmt::print(stderr, "sb_reference_render: the input must be stereo\n");
    return 2;
  }
  const sbhost::OutputFormat format =
      sbhost::choose_output_format(argv[2], sbhost::SampleFormat::FLOAT, 2, input.sample_rate());
  sbhost::OutputFile output(argv[2], format.code, 2, input.sample_rate());
  std::int64_t written = 0;

  std::vector<float> left(BLOCK);
  std::vector<float> right(BLOCK);
  for (std::int64_t preroll = std::stoll(argv[3]); preroll > 0; preroll -= BLOCK) {
    std::fill(left.begin(), left.end(), 0.0F);
    std::fill(right.begin(), right.end(), 0.0F);
    const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(preroll, BLOCK));
    model.process(false, left.data(), right.data(), left.data(), right.data(), count);
  }
  std::vector<float> frames(2 * static_cast<std::size_t>(BLOCK));
  for (std::int64_t got = 0; (got = input.read(frames.data(), BLOCK)) > 0;) {
    const auto count = static_cast<std::size_t>(got);
    for (std::size_t i = 0; i < count; ++i) {
      left[i] = frames[2 * i];
      right[i] = frames[2 * i + 1];
    }
    model.process(false, left.data(), right.data(), left.data(), right.data(), static_cast<std::int32_t>(got));
    for (std::size_t i = 0; i < count; ++i) {
      frames[2 * i] = left[i];
      frames[2 * i + 1] = right[i];
    }
    output.write(frames.data(), got);
    written += got;
  }
  output.commit(written);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return render(argc, argv);
  } catch (const std::exception& e) {
    fmt::print(stderr, "sb_reference_render: {}\n", e.what());
    return 2;
  }
}
