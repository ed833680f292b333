// The built LV2 plug-in loaded as an LV2 host loads it, against the VST 2
// effect, which shares its core: the same settings give the same bits at
// 44100 Hz, whatever the block lengths, the order the ports are connected
// in and whether the outputs are the inputs. Then what LV2 asks where it
// differs from VST 2: activate() starts the count again, and the carrier
// runs at the rate the plug-in was instantiated with.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "sine_boost/dsp/processing.h"
#include "sine_boost/lv2/ports.h"
#include "sine_boost/vst2/sine_boost_effect.h"
#include "test_values.h"

namespace {

using sine_boost::ParamIndex;
using sine_boost::SineBoostEffect;
using test_values::bits;
using namespace sine_boost_lv2;

// The built library, opened once for the whole test program.
const LV2_Descriptor* descriptor() {
  static const LV2_Descriptor* found = [] {
    void* library = dlopen(SB_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      return static_cast<const LV2_Descriptor*>(nullptr);
    }
    auto* entry = reinterpret_cast<LV2_Descriptor_Function>(  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
        dlsym(library, "lv2_descriptor"));
    return entry != nullptr ? entry(0) : nullptr;
  }();
  return found;
}

// One instance, its ports connected to buffers of its own; the six control
// values are in the ports' natural units.
class Instance {
 public:
  explicit Instance(double rate) : handle_(descriptor()->instantiate(descriptor(), rate, "", nullptr)) {
    for (std::size_t i = 0; i < CONTROLS; ++i) {
      controls.at(i) = default_port_value(static_cast<ParamIndex>(i));
    }
  }
  ~Instance() { descriptor()->cleanup(handle_); }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  Instance(Instance&&) = delete;
  Instance& operator=(Instance&&) = delete;

  void connect(std::uint32_t port, void* data) { descriptor()->connect_port(handle_, port, data); }
  void connect_controls() {
    for (std::uint32_t i = 0; i < CONTROLS; ++i) {
      connect(FIRST_CONTROL + i, &controls.at(i));
    }
  }
  void activate() { descriptor()->activate(handle_); }
  void run(std::uint32_t frames) { descriptor()->run(handle_, frames); }
  void deactivate() { descriptor()->deactivate(handle_); }

  std::array<float, CONTROLS> controls{};

 private:
  LV2_Handle handle_;
};

// A stereo signal that starts at any frame.
std::vector<float> signal(std::size_t frames, std::uint32_t seed) {
  std::vector<float> samples(frames);
  std::uint32_t state = seed;
  for (float& sample : samples) {
    state = state * 1664525U + 1013904223U;
    sample = static_cast<float>(state >> 8U) / 8388608.0F - 1.0F;
  }
  return samples;
}

struct Stereo {
  std::vector<float> left;
  std::vector<float> right;
};

// What the VST 2 effect makes of the input with the given normalised values,
// in blocks of the given lengths.
Stereo vst_render(const std::array<float, 6>& values, const Stereo& in, const std::vector<std::uint32_t>& blocks) {
  SineBoostEffect effect(nullptr);
  for (std::size_t i = 0; i < values.size(); ++i) {
    effect.set_param(static_cast<std::int32_t>(i), values.at(i));
  }
  Stereo out{std::vector<float>(in.left.size()), std::vector<float>(in.left.size())};
  std::size_t start = 0;
  for (const std::uint32_t length : blocks) {
    std::array<float*, 2> inputs{
        const_cast<float*>(in.left.data() + start),    // NOLINT(cppcoreguidelines-pro-type-const-cast)
        const_cast<float*>(in.right.data() + start)};  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    std::array<float*, 2> outputs{out.left.data() + start, out.right.data() + start};
    effect.process_replace(inputs.data(), outputs.data(), static_cast<std::int32_t>(length));
    start += length;
  }
  return out;
}

enum class Wiring { SEPARATE_IN_PORT_ORDER, SEPARATE_IN_REVERSE_ORDER, IN_PLACE };

// What the LV2 plug-in makes of it with the given port values. Every block
// connects the audio ports anew at its place in the buffers, in the given
// order, as a host with a ring of buffers does.
Stereo lv2_render(const std::array<float, 6>& ports, const Stereo& in, const std::vector<std::uint32_t>& blocks,
                  Wiring wiring) {
  Instance plugin(44100.0);
  plugin.controls = ports;
  Stereo out = wiring == Wiring::IN_PLACE
                   ? in
                   : Stereo{std::vector<float>(in.left.size(), 9.0F), std::vector<float>(in.left.size(), 9.0F)};
  Stereo source = in;
  if (wiring == Wiring::SEPARATE_IN_REVERSE_ORDER) {
    plugin.connect_controls();
  }
  plugin.activate();
  std::size_t start = 0;
  for (const std::uint32_t length : blocks) {
    float* in_left = wiring == Wiring::IN_PLACE ? out.left.data() + start : source.left.data() + start;
    float* in_right = wiring == Wiring::IN_PLACE ? out.right.data() + start : source.right.data() + start;
    if (wiring == Wiring::SEPARATE_IN_REVERSE_ORDER) {
      plugin.connect(OUT_RIGHT, out.right.data() + start);
      plugin.connect(OUT_LEFT, out.left.data() + start);
      plugin.connect(IN_RIGHT, in_right);
      plugin.connect(IN_LEFT, in_left);
    } else {
      plugin.connect(IN_LEFT, in_left);
      plugin.connect(IN_RIGHT, in_right);
      plugin.connect(OUT_LEFT, out.left.data() + start);
      plugin.connect(OUT_RIGHT, out.right.data() + start);
      plugin.connect_controls();
    }
    plugin.run(length);
    start += length;
  }
  plugin.deactivate();
  return out;
}

struct Setting {
  const char* name;
  std::array<float, 6> ports;       // natural units
  std::array<float, 6> normalised;  // as a VST 2 host sends them
};

// The ports' defaults: 5000 Hz, 15000 Hz, off, 0.1, 0 %, a factor of 1.
const std::array<Setting, 7> SETTINGS{{
    {"defaults", {5000, 15000, 0, 0.1F, 0, 1}, {0.25F, 0.75F, 0, 0.1F, 0, 0.0625F}},
    {"+6 dB", {5000, 15000, 0, 0.1F, 0, 2}, {0.25F, 0.75F, 0, 0.1F, 0, 0.125F}},
    {"fixed 500 Hz", {5000, 15000, 0, 0.1F, 50, 1}, {0.25F, 0.75F, 0, 0.1F, 0.5F, 0.0625F}},
    {"fixed 5 kHz", {5000, 15000, 0, 1, 100, 0}, {0.25F, 0.75F, 0, 1, 1, 0}},
    {"swept 400 Hz to 2 kHz", {400, 2000, 1, 0.3F, 50, 1}, {0.02F, 0.1F, 1, 0.3F, 0.5F, 0.0625F}},
    {"swept 10 to 15 kHz", {10000, 15000, 1, 1, 37, 0.5F}, {0.5F, 0.75F, 1, 1, 0.37F, 0.03125F}},
    {"swept, crossed bounds", {15000, 2000, 1, 0.7F, 25, 3}, {0.75F, 0.1F, 1, 0.7F, 0.25F, 0.1875F}},
}};

TEST(Lv2PluginTest, DescriptorNamesThePluginAndNoOther) {
  const LV2_Descriptor* found = descriptor();
  ASSERT_NE(found, nullptr) << "cannot load " << SB_LV2_BINARY << ": " << dlerror();
  EXPECT_STREQ(found->URI, URI);
  EXPECT_EQ(found->extension_data("http://lv2plug.in/ns/ext/state#interface"), nullptr);
  void* library = dlopen(SB_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr);
  auto* entry = reinterpret_cast<LV2_Descriptor_Function>(  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
      dlsym(library, "lv2_descriptor"));
  EXPECT_EQ(entry(1), nullptr);
  EXPECT_EQ(entry(UINT32_MAX), nullptr);
  dlclose(library);
}

TEST(Lv2PluginTest, RendersWhatTheVst2EffectRendersAt44100) {
  ASSERT_NE(descriptor(), nullptr);
  constexpr std::size_t FRAMES = 9000;
  const Stereo in{signal(FRAMES, 1), signal(FRAMES, 2)};
  const std::vector<std::vector<std::uint32_t>> cuts{
      {9000}, {1, 0, 127, 128, 129, 0, 4096, 4519}, std::vector<std::uint32_t>(9000, 1)};
  for (const Setting& s : SETTINGS) {
    for (const auto& blocks : cuts) {
      ASSERT_EQ(std::accumulate(blocks.begin(), blocks.end(), std::size_t{0}), FRAMES);
      const Stereo expected = vst_render(s.normalised, in, {9000});
      for (const Wiring wiring :
           {Wiring::SEPARATE_IN_PORT_ORDER, Wiring::SEPARATE_IN_REVERSE_ORDER, Wiring::IN_PLACE}) {
        const Stereo actual = lv2_render(s.ports, in, blocks, wiring);
        for (std::size_t i = 0; i < FRAMES; ++i) {
          ASSERT_EQ(bits(actual.left[i]), bits(expected.left[i]))
              << s.name << ", " << blocks.size() << " blocks, wiring " << static_cast<int>(wiring) << ", frame " << i;
          ASSERT_EQ(bits(actual.right[i]), bits(expected.right[i]))
              << s.name << ", " << blocks.size() << " blocks, wiring " << static_cast<int>(wiring) << ", frame " << i;
        }
      }
    }
  }
}

// Swept mode separates equal bounds; like the VST 2 effect's live values,
// the corrected bound stands until the host sets that port anew.
TEST(Lv2PluginTest, CorrectedBoundsStandUntilTheHostChangesThePort) {
  constexpr std::size_t BLOCK = 64;
  const Stereo in{signal(3 * BLOCK, 3), signal(3 * BLOCK, 4)};
  SineBoostEffect effect(nullptr);
  test_values::set_all(effect, {.sin_min = 0.5F, .sin_max = 0.5F, .sin_mode = 1.0F, .sin_mix = 0.5F});
  Instance plugin(44100.0);
  plugin.controls = {10000, 10000, 1, 0.1F, 50, 1};
  plugin.connect_controls();
  plugin.activate();
  Stereo expected{std::vector<float>(3 * BLOCK), std::vector<float>(3 * BLOCK)};
  Stereo actual = expected;
  for (std::size_t b = 0; b < 3; ++b) {
    if (b == 1) {
      effect.set_param(sine_boost::SIN_MAX, 0.6F);
      plugin.controls[sine_boost::SIN_MAX] = 12000;
    }
    std::array<float*, 2> inputs{
        const_cast<float*>(in.left.data() + b * BLOCK),    // NOLINT(cppcoreguidelines-pro-type-const-cast)
        const_cast<float*>(in.right.data() + b * BLOCK)};  // NOLINT(cppcoreguidelines-pro-type-const-cast)
    std::array<float*, 2> outputs{expected.left.data() + b * BLOCK, expected.right.data() + b * BLOCK};
    effect.process_replace(inputs.data(), outputs.data(), static_cast<std::int32_t>(BLOCK));
    plugin.connect(IN_LEFT, inputs[0]);
    plugin.connect(IN_RIGHT, inputs[1]);
    plugin.connect(OUT_LEFT, actual.left.data() + b * BLOCK);
    plugin.connect(OUT_RIGHT, actual.right.data() + b * BLOCK);
    plugin.run(static_cast<std::uint32_t>(BLOCK));
  }
  ASSERT_EQ(bits(effect.get_param(sine_boost::SIN_MIN)), 0x3EFD70A4U) << "the VST 2 effect kept its correction";
  for (std::size_t i = 0; i < expected.left.size(); ++i) {
    ASSERT_EQ(bits(actual.left[i]), bits(expected.left[i])) << "frame " << i;
    ASSERT_EQ(bits(actual.right[i]), bits(expected.right[i])) << "frame " << i;
  }
}

TEST(Lv2PluginTest, ZeroFramesDoNothingAndActivateStartsTheCountAgain) {
  constexpr std::uint32_t FRAMES = 1000;
  const Stereo in{signal(FRAMES, 5), signal(FRAMES, 6)};
  Instance plugin(44100.0);
  plugin.controls = {5000, 15000, 0, 0.3F, 50, 1};
  plugin.connect_controls();
  plugin.connect(IN_LEFT, const_cast<float*>(in.left.data()));    // NOLINT(cppcoreguidelines-pro-type-const-cast)
  plugin.connect(IN_RIGHT, const_cast<float*>(in.right.data()));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
  std::array<Stereo, 3> runs;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    runs.at(r) = {std::vector<float>(FRAMES, -7.0F), std::vector<float>(FRAMES, -7.0F)};
    plugin.connect(OUT_LEFT, runs.at(r).left.data());
    plugin.connect(OUT_RIGHT, runs.at(r).right.data());
    if (r != 1) {
      plugin.activate();  // the second run follows the first without one
    }
    plugin.run(0);
    EXPECT_EQ(runs.at(r).left[0], -7.0F) << "no frame is written for a block of 0";
    plugin.run(FRAMES);
    if (r != 0) {
      plugin.deactivate();
    }
  }
  const Stereo expected = vst_render({0.25F, 0.75F, 0, 0.3F, 0.5F, 0.0625F}, in, {FRAMES});
  for (const std::size_t r : {0U, 2U}) {
    for (std::size_t i = 0; i < FRAMES; ++i) {
      ASSERT_EQ(bits(runs.at(r).left[i]), bits(expected.left[i])) << "run " << r << ", frame " << i;
      ASSERT_EQ(bits(runs.at(r).right[i]), bits(expected.right[i])) << "run " << r << ", frame " << i;
    }
  }
  EXPECT_NE(bits(runs[1].left[FRAMES - 1]), bits(expected.left[FRAMES - 1])) << "without activate the count goes on";
}

// At 48000 Hz a 500 Hz carrier (Sin Freq 0.1) has its period in 96 frames:
// at frame 24 it stands at its peak. (The VST 2 effect keeps 44100 Hz.)
TEST(Lv2PluginTest, CarrierRunsAtTheInstantiationRate) {
  constexpr std::uint32_t FRAMES = 200;
  for (const double rate : {48000.0, 96000.0, 22050.0}) {
    Instance plugin(rate);
    plugin.controls = {5000, 15000, 0, 0.1F, 100, 0};  // the carrier alone
    plugin.connect_controls();
    std::vector<float> in(FRAMES, 1.0F);
    Stereo out{std::vector<float>(FRAMES), std::vector<float>(FRAMES)};
    plugin.connect(IN_LEFT, in.data());
    plugin.connect(IN_RIGHT, in.data());
    plugin.connect(OUT_LEFT, out.left.data());
    plugin.connect(OUT_RIGHT, out.right.data());
    plugin.activate();
    plugin.run(FRAMES);
    for (std::uint32_t n = 0; n < FRAMES; ++n) {
      const double phase = ((double{0.1F} * n) * sine_boost::FIXED_PHASE_FACTOR) / rate;
      const auto expected = static_cast<float>(static_cast<double>(static_cast<float>(std::sin(phase))) + 0.0);
      ASSERT_EQ(bits(out.left[n]), bits(expected)) << rate << " Hz, frame " << n;
      ASSERT_EQ(bits(out.right[n]), bits(expected)) << rate << " Hz, frame " << n;
    }
    if (std::fmod(rate, 2000.0) == 0.0) {
      const auto quarter_period = static_cast<std::uint32_t>(rate / 2000.0);
      EXPECT_NEAR(out.left[quarter_period], 1.0F, 1e-6F) << rate << " Hz: the peak a quarter period in";
    }
  }
}

// The exact decimal text of numerator / denominator, a finite fraction here.
std::string exact_quotient(std::uint32_t numerator, std::uint32_t denominator, int places) {
  std::uint64_t scale = 1;
  for (int i = 0; i < places; ++i) {
    scale *= 10;
  }
  const std::uint64_t scaled = std::uint64_t{numerator} * scale / denominator;
  EXPECT_EQ(std::uint64_t{numerator} * scale % denominator, 0U) << numerator << "/" << denominator;
  std::string fraction = std::to_string(scaled % scale);
  fraction.insert(0, static_cast<std::size_t>(places) - fraction.size(), '0');
  return std::to_string(scaled / scale) + "." + fraction;
}

// What a user types into an LV2 host's port (a whole number of hertz, a
// percentage, a factor) becomes the very float a VST 2 host sends when the
// user types the normalised value: the host's own reading of that decimal.
TEST(Lv2PluginTest, TypedPortValuesMapOntoTheValuesAVst2HostSends) {
  for (std::uint32_t hz = 0; hz <= 20000; ++hz) {
    const float sent = std::strtof(exact_quotient(hz, 20000, 5).c_str(), nullptr);
    ASSERT_EQ(bits(core_value(sine_boost::SIN_MIN, static_cast<float>(hz))), bits(sent)) << hz << " Hz";
    ASSERT_EQ(bits(core_value(sine_boost::SIN_MAX, static_cast<float>(hz))), bits(sent)) << hz << " Hz";
  }
  EXPECT_EQ(bits(core_value(sine_boost::SIN_MIN, 2000.0F)), bits(0.1F));
  for (std::uint32_t tenths = 0; tenths <= 1000; tenths += 5) {  // 0 %, 0.5 %, ... 100 %
    const float port = static_cast<float>(tenths) / 10.0F;
    const float sent = std::strtof(exact_quotient(tenths, 1000, 3).c_str(), nullptr);
    ASSERT_EQ(bits(core_value(sine_boost::SIN_MIX, port)), bits(sent)) << port << " %";
  }
  for (std::uint32_t sixteenths = 0; sixteenths <= 256; ++sixteenths) {  // factors 0 to 16
    const float port = static_cast<float>(sixteenths) / 16.0F;
    const float sent = std::strtof(exact_quotient(sixteenths, 256, 8).c_str(), nullptr);
    ASSERT_EQ(bits(core_value(sine_boost::BOOST, port)), bits(sent)) << "factor " << port;
  }
  for (const float value : {0.0F, 0.1F, 0.3F, 0.5F, 0.75F, 1.0F}) {
    EXPECT_EQ(bits(core_value(sine_boost::SIN_FREQ, value)), bits(value));
    EXPECT_EQ(bits(core_value(sine_boost::SIN_MODE, value)), bits(value));
  }
  for (std::size_t i = 0; i < CONTROLS; ++i) {
    const auto index = static_cast<ParamIndex>(i);
    EXPECT_EQ(bits(core_value(index, default_port_value(index))), bits(sine_boost::param(index).default_value)) << i;
  }
}

}  // namespace

namespace {

// Renders three blocks of 64 frames, the ports set before each block by
// `ports_for(block)`.
Stereo render_blocks(const std::function<std::array<float, 6>(std::size_t)>& ports_for) {
  constexpr std::size_t BLOCK = 64;
  const Stereo in{signal(3 * BLOCK, 5), signal(3 * BLOCK, 6)};
  Stereo out{std::vector<float>(3 * BLOCK), std::vector<float>(3 * BLOCK)};
  Instance plugin(44100.0);
  plugin.connect_controls();
  plugin.activate();
  for (std::size_t b = 0; b < 3; ++b) {
    plugin.controls = ports_for(b);
    plugin.connect(IN_LEFT, const_cast<float*>(in.left.data() + b * BLOCK));    // NOLINT
    plugin.connect(IN_RIGHT, const_cast<float*>(in.right.data() + b * BLOCK));  // NOLINT
    plugin.connect(OUT_LEFT, out.left.data() + b * BLOCK);
    plugin.connect(OUT_RIGHT, out.right.data() + b * BLOCK);
    plugin.run(static_cast<std::uint32_t>(BLOCK));
  }
  return out;
}

void expect_same_bits(const Stereo& actual, const Stereo& expected, const char* what) {
  for (std::size_t i = 0; i < expected.left.size(); ++i) {
    ASSERT_EQ(bits(actual.left[i]), bits(expected.left[i])) << what << ", frame " << i;
    ASSERT_EQ(bits(actual.right[i]), bits(expected.right[i])) << what << ", frame " << i;
  }
}

}  // namespace

// The carrier's frequencies would be NaN for ever at such a rate.
TEST(Lv2PluginTest, RefusesARateThatIsNotFiniteAndAboveZero) {
  ASSERT_NE(descriptor(), nullptr);
  for (const double rate : {0.0, -0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(descriptor()->instantiate(descriptor(), rate, "", nullptr), nullptr) << rate;
  }
  LV2_Handle handle = descriptor()->instantiate(descriptor(), 1.0, "", nullptr);
  EXPECT_NE(handle, nullptr);
  descriptor()->cleanup(handle);
}

// A NaN or an infinity in a control port never reaches the samples: the
// port's last finite value holds, and before any its default.
TEST(Lv2PluginTest, NonFiniteControlValuesHoldTheLastFiniteOne) {
  const std::array<float, 6> louder = SETTINGS[4].ports;
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()}) {
    const std::array<float, 6> all_bad{bad, bad, bad, bad, bad, bad};
    const Stereo held = render_blocks([&](std::size_t b) { return b == 1 ? all_bad : louder; });
    expect_same_bits(held, render_blocks([&](std::size_t) { return louder; }), "held at the last finite value");
    const std::array<float, 6> defaults = SETTINGS[0].ports;
    const Stereo from_start = render_blocks([&](std::size_t) { return all_bad; });
    expect_same_bits(from_start, render_blocks([&](std::size_t) { return defaults; }), "the defaults before any");
  }
}
