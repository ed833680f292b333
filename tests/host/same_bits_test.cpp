// The same bits on every processor: the plug-in's output at chosen frame
// counts, recorded once on x86-64 Linux in fixtures/same_bits.txt, is what
// every build (64-bit and 32-bit x86, ARM, Windows) must give. Every step of
// the arithmetic is an IEEE 754 operation and so exact, except the C
// library's sine, which may round differently in the last bit: glibc picks,
// at load time, a variant with fused multiply-adds (x86-64 with FMA, aarch64)
// or one without (older x86-64, i386, armhf), and MinGW has a sine of its
// own. So each recorded frame also holds its sines' arguments and values, in
// both glibc variants where they differ. A frame must sound as recorded for
// the variant whose values this build's sine reproduces; where it reproduces
// neither, the frame must sound as the test's own formulation of the
// arithmetic gives with this build's sine, and the test says where.
//
// To record the fixture again, on x86-64 Linux with glibc:
//   tests/host/fixtures/record-same-bits build/tests/sb_host_tests
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/plugin_file.h"
#include "host/plugin_host.h"
#include "reference_processing.h"
#include "sine_boost/dsp/params.h"
#include "test_values.h"

namespace {

using reference::Params;
using test_values::bits;

enum class Mode { PLAIN, FIXED, SWEPT };

struct Segment {
  Mode mode;
  std::int32_t first;  // the count of its first frame
  std::int32_t frames;
};

using sine_boost::SIN_MIX;
constexpr std::int32_t FRAMES = 64;
constexpr std::int32_t LAST = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t FIRST = std::numeric_limits<std::int32_t>::min();

// One effect plays these in order, in plain boost in between. The counts:
// the start; about 10^6; about 1.48 x 10^8, where the fixed carrier at its
// highest frequency passes the argument 105414350 at count 147975031 and
// glibc's sine leaves its fast argument reduction; the last counts before
// the counter wraps (the long swept segment wraps 192 frames in) and the
// first after. Most segments hold a frame whose sine differs between glibc's
// two variants (1588, 1787, 1000911, ...).
constexpr std::array<Segment, 16> PLAN{{
    {Mode::FIXED, 0, FRAMES},
    {Mode::SWEPT, 64, FRAMES},
    {Mode::PLAIN, 128, FRAMES},
    {Mode::FIXED, 1568, FRAMES},
    {Mode::SWEPT, 1760, FRAMES},
    {Mode::PLAIN, 1000000, FRAMES},
    {Mode::FIXED, 1000896, FRAMES},
    {Mode::SWEPT, 1003184, FRAMES},
    {Mode::SWEPT, 147973984, FRAMES},
    {Mode::FIXED, 147974608, FRAMES},
    {Mode::FIXED, 147975000, FRAMES},
    {Mode::PLAIN, 147975064, FRAMES},
    {Mode::FIXED, 2147482416, FRAMES},
    {Mode::SWEPT, LAST - 191, 4 * FRAMES},
    {Mode::FIXED, FIRST + 1184, FRAMES},
    {Mode::PLAIN, FIRST + 1248, FRAMES},
}};

Params params_of(Mode mode) {
  switch (mode) {
    case Mode::FIXED:
      return {.sin_mode = 0.0F, .sin_freq = 1.0F, .sin_mix = 0.5F, .boost = 0.3F};
    case Mode::SWEPT:
      return {.sin_min = 0.1F, .sin_max = 0.6F, .sin_mode = 1.0F, .sin_freq = 0.9F, .sin_mix = 0.8F, .boost = 0.05F};
    default:
      return {.sin_mix = 0.0F, .boost = 0.7F};
  }
}

const char* name_of(Mode mode) {
  switch (mode) {
    case Mode::FIXED:
      return "fixed";
    case Mode::SWEPT:
      return "swept";
    default:
      return "plain";
  }
}

// Inputs of frame `i` of a segment: multiples of 1/1024, exact everywhere.
std::array<float, 2> inputs_of(std::int32_t i) {
  return {static_cast<float>((i * 389 + 1000) % 2047 - 1023) / 1024.0F,
          static_cast<float>((i * 577 + 3) % 2047 - 1023) / 1024.0F};
}

std::int32_t count_after(std::int32_t n, std::int32_t frames) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(n) + static_cast<std::uint32_t>(frames));
}

// One sine of a frame: its argument and value, as bit patterns.
struct Sine {
  std::uint64_t argument;
  std::uint64_t value;
  friend bool operator==(const Sine&, const Sine&) = default;
};

// One frame as recorded: its count, both output samples and its sines.
struct FrameRecord {
  std::int32_t n = 0;
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  std::vector<Sine> sines;
};

// What the fixture holds for one frame: the fused variant's record and,
// where it differs, the unfused one's.
struct Expected {
  FrameRecord fused;
  std::optional<FrameRecord> unfused;
};

Sine sine_of(double argument) { return {bits(argument), bits(std::sin(argument))}; }

// The sines frame `n` of `mode` takes, with this build's sine.
std::vector<Sine> sines_of(Mode mode, std::int32_t n) {
  const Params p = params_of(mode);
  switch (mode) {
    case Mode::FIXED:
      return {sine_of(reference::fixed_argument(p, n))};
    case Mode::SWEPT: {
      const Sine slow = sine_of(reference::slow_argument(p, n));
      return {slow, sine_of(reference::carrier_argument(p, std::bit_cast<double>(slow.value), n))};
    }
    default:
      return {};
  }
}

// Whether this build's sine gives the recorded values for the recorded arguments.
bool reproduces(const FrameRecord& record) {
  return std::all_of(record.sines.begin(), record.sines.end(),
                     [](const Sine& s) { return bits(std::sin(std::bit_cast<double>(s.argument))) == s.value; });
}

std::string header_of(const Segment& segment) {
  std::ostringstream text;
  text << "segment " << name_of(segment.mode) << ' ' << segment.first << ' ' << segment.frames;
  return text.str();
}

std::string line_of(const FrameRecord& record) {
  std::ostringstream text;
  text << record.n << std::hex << std::setfill('0') << ' ' << std::setw(8) << record.left << ' ' << std::setw(8)
       << record.right;
  for (const Sine& s : record.sines) {
    text << ' ' << std::setw(16) << s.argument << ':' << std::setw(16) << s.value;
  }
  return text.str();
}

std::optional<FrameRecord> parse(const std::string& line) {
  std::istringstream text(line);
  FrameRecord record;
  text >> record.n >> std::hex >> record.left >> record.right;
  if (!text) {
    return std::nullopt;
  }
  std::string sine;
  while (text >> sine) {
    const std::size_t colon = sine.find(':');
    if (colon == std::string::npos) {
      return std::nullopt;
    }
    record.sines.push_back(
        {std::stoull(sine.substr(0, colon), nullptr, 16), std::stoull(sine.substr(colon + 1), nullptr, 16)});
  }
  return record;
}

constexpr std::string_view UNFUSED = "unfused ";

// The fixture, frame by frame in the plan's order; empty with a failure
// when it does not follow the plan.
std::vector<Expected> read_fixture(const std::string& path) {
  std::ifstream file(path);
  EXPECT_TRUE(file) << "cannot read " << path;
  std::vector<Expected> frames;
  std::string line;
  std::size_t segment = 0;
  while (std::getline(file, line)) {
    if (line.empty() || line.front() == '#') {
      continue;
    }
    if (line.starts_with("segment ")) {
      if (segment >= PLAN.size() || line != header_of(PLAN.at(segment))) {
        ADD_FAILURE() << "the fixture does not follow the plan at: " << line;
        return {};
      }
      ++segment;
      continue;
    }
    const bool alternate = line.starts_with(UNFUSED);
    const std::optional<FrameRecord> record = parse(alternate ? line.substr(UNFUSED.size()) : line);
    if (!record || (alternate && frames.empty())) {
      ADD_FAILURE() << "bad fixture line: " << line;
      return {};
    }
    if (alternate) {
      frames.back().unfused = record;
    } else {
      frames.push_back({*record, std::nullopt});
    }
  }
  return frames;
}

// Plays the plan through one effect; calls `frame` with each segment
// frame's record as this build made it.
template <typename OnFrame>
void play(OnFrame frame) {
  host::Effect effect = host::Effect::load(test_host::plugin_path());
  constexpr std::int32_t BLOCK = 1 << 16;
  effect.start(44100.0F, BLOCK);
  std::vector<float> in_left(BLOCK, 0.0F);
  std::vector<float> in_right(BLOCK, 0.0F);
  std::vector<float> out_left(BLOCK);
  std::vector<float> out_right(BLOCK);
  std::array<float*, 2> inputs{in_left.data(), in_right.data()};
  std::array<float*, 2> outputs{out_left.data(), out_right.data()};
  std::int32_t counter = 0;
  for (const Segment& segment : PLAN) {
    // Silence in plain boost up to the segment's first count.
    effect.set_param(SIN_MIX, 0.0F);
    std::fill(in_left.begin(), in_left.end(), 0.0F);
    std::fill(in_right.begin(), in_right.end(), 0.0F);
    for (auto left = static_cast<std::uint32_t>(segment.first) - static_cast<std::uint32_t>(counter); left > 0;) {
      const std::uint32_t frames = std::min<std::uint32_t>(left, BLOCK);
      effect.process_replace(inputs.data(), outputs.data(), static_cast<std::int32_t>(frames));
      left -= frames;
    }
    test_values::set_all(effect, params_of(segment.mode));
    for (std::int32_t i = 0; i < segment.frames; ++i) {
      const std::array<float, 2> x = inputs_of(i);
      in_left.at(static_cast<std::size_t>(i)) = x[0];
      in_right.at(static_cast<std::size_t>(i)) = x[1];
    }
    effect.process_replace(inputs.data(), outputs.data(), segment.frames);
    for (std::int32_t i = 0; i < segment.frames; ++i) {
      const std::int32_t n = count_after(segment.first, i);
      const auto at = static_cast<std::size_t>(i);
      frame(segment, i, FrameRecord{n, bits(out_left.at(at)), bits(out_right.at(at)), sines_of(segment.mode, n)});
    }
    counter = count_after(segment.first, segment.frames);
  }
}

// What the test's own formulation gives for frame `i` of `segment`.
std::array<std::uint32_t, 2> reference_output(const Segment& segment, std::int32_t i) {
  reference::Model model;
  model.live = params_of(segment.mode);
  model.counter = count_after(segment.first, i);
  const std::array<float, 2> x = inputs_of(i);
  std::array<float, 2> y{};
  model.process(false, x.data(), x.data() + 1, y.data(), y.data() + 1, 1);
  return {bits(y[0]), bits(y[1])};
}

// The distance of two doubles in units in the last place.
std::uint64_t ulps_apart(double a, double b) {
  const auto ordered = [](double x) {
    const auto i = std::bit_cast<std::int64_t>(x);
    return i < 0 ? std::numeric_limits<std::int64_t>::min() - i : i;
  };
  const std::int64_t x = ordered(a);
  const std::int64_t y = ordered(b);
  return x > y ? static_cast<std::uint64_t>(x) - static_cast<std::uint64_t>(y)
               : static_cast<std::uint64_t>(y) - static_cast<std::uint64_t>(x);
}

// Writes this build's records in the fixture's format: one variant's file,
// which the recording script merges with the other's.
void record_to(const std::string& path) {
  std::ofstream file(path);
  ASSERT_TRUE(file) << "cannot write " << path;
  const Segment* current = nullptr;
  play([&](const Segment& segment, std::int32_t, const FrameRecord& record) {
    if (current != &segment) {
      file << header_of(segment) << '\n';
      current = &segment;
    }
    file << line_of(record) << '\n';
  });
  ASSERT_TRUE(file.good());
}

// Frames of one segment where this build's sine is neither of glibc's.
struct OwnSines {
  int frames = 0;
  int sound_different = 0;  // frames whose samples differ from the recorded ones
  std::uint64_t most_ulps = 0;

  void add(const FrameRecord& recorded, const std::array<std::uint32_t, 2>& samples) {
    ++frames;
    sound_different += samples != std::array<std::uint32_t, 2>{recorded.left, recorded.right} ? 1 : 0;
    for (const Sine& s : recorded.sines) {
      const double mine = std::sin(std::bit_cast<double>(s.argument));
      most_ulps = std::max(most_ulps, ulps_apart(mine, std::bit_cast<double>(s.value)));
    }
  }
};

TEST(SameBitsTest, OutputIsTheRecordedBitsForThisBuildsSine) {
  if (const char* path = std::getenv("SB_SAME_BITS_RECORD")) {
    record_to(path);
    GTEST_SKIP() << "recorded to " << path;
  }
  const std::vector<Expected> expected = read_fixture(SB_SAME_BITS_FIXTURE);
  ASSERT_FALSE(expected.empty());
  const auto variants_differ =
      std::count_if(expected.begin(), expected.end(), [](const Expected& e) { return e.unfused.has_value(); });
  ASSERT_GT(variants_differ, 0) << "the fixture should hold frames where glibc's two sines differ";

  std::size_t index = 0;
  int fused_only = 0;    // the variants differ and this build's sine is the fused one
  int unfused_only = 0;  // ... the unfused one
  std::array<OwnSines, PLAN.size()> own{};
  play([&](const Segment& segment, std::int32_t i, const FrameRecord& got) {
    ASSERT_LT(index, expected.size()) << "the fixture ends early";
    const Expected& e = expected.at(index++);
    ASSERT_EQ(got.n, e.fused.n);
    std::array<std::uint32_t, 2> want{e.fused.left, e.fused.right};
    if (reproduces(e.fused)) {
      fused_only += e.unfused && e.unfused->sines != e.fused.sines ? 1 : 0;
    } else if (e.unfused && reproduces(*e.unfused)) {
      want = {e.unfused->left, e.unfused->right};
      ++unfused_only;
    } else {
      want = reference_output(segment, i);
      own.at(static_cast<std::size_t>(&segment - PLAN.data())).add(e.fused, want);
    }
    EXPECT_EQ(got.left, want[0]) << name_of(segment.mode) << " frame at count " << got.n << ", left";
    EXPECT_EQ(got.right, want[1]) << name_of(segment.mode) << " frame at count " << got.n << ", right";
  });
  EXPECT_EQ(index, expected.size()) << "the fixture holds more frames than the plan";

  std::ostringstream report;
  int own_frames = 0;
  for (std::size_t s = 0; s < PLAN.size(); ++s) {
    if (own.at(s).frames > 0) {
      own_frames += own.at(s).frames;
      report << "\n  " << name_of(PLAN.at(s).mode) << " from " << PLAN.at(s).first << ": " << own.at(s).frames << " of "
             << PLAN.at(s).frames << " frames, up to " << own.at(s).most_ulps << " units in the last place; "
             << own.at(s).sound_different << " of them sound different";
    }
  }
  std::cout << "This build's sine is glibc's fused variant in " << fused_only << " and its unfused variant in "
            << unfused_only << " of the " << variants_differ
            << " frames where the two differ, and a sine of its own in " << own_frames << " frames" << report.str()
            << '\n';
  RecordProperty("fused_sine_frames", fused_only);
  RecordProperty("unfused_sine_frames", unfused_only);
  RecordProperty("own_sine_frames", own_frames);
#if defined(__GLIBC__)
  // glibc's sine is one of its two variants, the same one for every frame.
  EXPECT_EQ(own_frames, 0) << report.str();
  EXPECT_TRUE(fused_only == 0 || unfused_only == 0) << fused_only << " fused, " << unfused_only << " unfused";
#endif
}

}  // namespace
