// Checks of an effect's state: parameters, programs and chunks.
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <locale>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tools/validate/check_support.h"
#include "tools/validate/checks.h"

namespace sbhost::validate {

namespace {

// What the parameter check found over every parameter, one line a kind.
struct ParamTallies {
  Tally unsettled{Verdict::Warn, "reads back a value that moves when set again"};
  Tally non_finite{Verdict::Fail, "get answers a value that is not finite"};
  Tally silent{Verdict::Warn, "its text stays the same for every value"};
  Tally overran{Verdict::Fail, "its text at a value visited writes past the host's buffer"};
  Tally unterminated{Verdict::Fail, "its text at a value visited has no terminator within the host's buffer"};
  Tally long_text{Verdict::Warn,
                  fmt::format("its text at a value visited is longer than the interface's {} bytes", TEXT_LIMIT)};
};

// The text of parameter `p` at the value it now holds, judged as the texts
// check judges the texts at the defaults.
std::string judged_text(host::Effect& effect, std::int32_t p, const char* value, ParamTallies& tallies) {
  const TextAnswer answer = request_text(effect, frame::OP_GET_PARAM_TEXT, p);
  const std::string where = fmt::format("parameter {} at {}", p, value);
  if (answer.overran) {
    tallies.overran.add(fmt::format("{} ({} bytes into {})", where, answer.written, host::TEXT_BUFFER_BYTES));
  } else if (!answer.terminated) {
    tallies.unterminated.add(where);
  } else if (answer.written > TEXT_LIMIT) {
    tallies.long_text.add(fmt::format("{} ({} bytes, {})", where, answer.written, quoted_utf8(answer.text)));
  }
  return answer.text;
}

// Sets and reads back values across the range; answers whether the
// parameter moves in steps.
bool round_trips(host::Effect& effect, std::int32_t p, Random& random, ParamTallies& tallies) {
  bool stepped = false;
  for (const float value : {0.0F, 0.25F, 0.5F, 0.75F, 1.0F, static_cast<float>(random.uniform())}) {
    effect.set_param(p, value);
    const float got = effect.get_param(p);
    if (!std::isfinite(got)) {
      tallies.non_finite.add(fmt::format("parameter {} set to {} reads {}", p, value, sample_text(got)));
      continue;
    }
    if (std::fabs(got - value) > 1e-4F) {
      stepped = true;
      effect.set_param(p, got);
      const float again = effect.get_param(p);
      if (std::fabs(again - got) > 1e-6F) {
        tallies.unsettled.add(fmt::format("parameter {}: set {}, read {}, set that, read {}", p, value, got, again));
      }
    }
  }
  return stepped;
}

void hostile_values(host::Effect& effect, std::int32_t p, ParamTallies& tallies) {
  for (const float value : {-1.0F, 2.0F, 1e30F, -1e30F, 1e-40F, -0.0F, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    effect.set_param(p, value);
    const float got = effect.get_param(p);
    // Handing back what the host sent is faithful, even when it is not a
    // number; making a non-finite value of a finite one is not.
    const bool echo = (std::isnan(value) && std::isnan(got)) || (std::isinf(value) && got == value);
    if (!std::isfinite(got) && !echo) {
      tallies.non_finite.add(fmt::format("parameter {} set to {} reads {}", p, sample_text(value), sample_text(got)));
    }
    (void)judged_text(effect, p, sample_text(value).c_str(), tallies);
  }
}

void texts_over_range(host::Effect& effect, std::int32_t p, ParamTallies& tallies) {
  std::vector<std::string> texts;
  for (int step = 0; step <= 10; ++step) {
    const float value = static_cast<float>(step) / 10.0F;
    effect.set_param(p, value);
    texts.push_back(judged_text(effect, p, sample_text(value).c_str(), tallies));
  }
  if (std::all_of(texts.begin(), texts.end(), [&](const std::string& text) { return text == texts.front(); })) {
    tallies.silent.add(fmt::format("parameter {} ({})", p, quoted_utf8(texts.front())));
  }
}

void out_of_range_indexes(host::Effect& effect, std::int32_t count, Reporter& reporter, ParamTallies& tallies) {
  for (const std::int32_t index : {-1, count, count + 1, 1 << 20, std::numeric_limits<std::int32_t>::max(),
                                   std::numeric_limits<std::int32_t>::min()}) {
    reporter.step(fmt::format("parameter index {} (out of range)", index));
    effect.set_param(index, 0.5F);
    const float got = effect.get_param(index);
    if (!std::isfinite(got)) {
      tallies.non_finite.add(fmt::format("index {} (out of range) reads {}", index, sample_text(got)));
    }
    for (const std::int32_t opcode : {frame::OP_GET_PARAM_TITLE, frame::OP_GET_PARAM_UNIT, frame::OP_GET_PARAM_TEXT}) {
      (void)request_text(effect, opcode, index);
    }
  }
}

}  // namespace

void check_params(CheckContext& context, Reporter& reporter) {
  host::Effect effect = make_effect(context);
  const std::int32_t count = context.facts.params;
  const std::vector<float> initial = param_values(effect, count);
  Random random(check_seed(context.seed, "params"));
  int quantised = 0;
  ParamTallies tallies;
  for (std::int32_t p = 0; p < count; ++p) {
    reporter.step(fmt::format("round trips of parameter {}", p));
    quantised += round_trips(effect, p, random, tallies) ? 1 : 0;
    reporter.step(fmt::format("hostile values of parameter {}", p));
    hostile_values(effect, p, tallies);
    reporter.step(fmt::format("texts of parameter {} over its range", p));
    texts_over_range(effect, p, tallies);
    effect.set_param(p, initial[static_cast<std::size_t>(p)]);
  }
  out_of_range_indexes(effect, count, reporter, tallies);
  for (const Tally* tally : {&tallies.overran, &tallies.unterminated, &tallies.non_finite, &tallies.unsettled,
                             &tallies.long_text, &tallies.silent}) {
    tally->report(reporter);
  }
  reporter.pass(
      fmt::format("{} parameters read back as set{}, survive hostile values and indexes, texts follow values and fit",
                  count, quantised > 0 ? fmt::format(" ({} in steps)", quantised) : std::string()));
}

namespace {

// Selects each program and reads it back; answers each one's values.
std::vector<std::vector<float>> select_programs(host::Effect& effect, std::int32_t count, std::int32_t params,
                                                Reporter& reporter) {
  std::vector<std::vector<float>> values;
  for (std::int32_t p = 0; p < count; ++p) {
    reporter.step(fmt::format("selecting program {}", p));
    effect.set_program(p);
    if (const std::int32_t got = effect.program(); got != p) {
      reporter.fail(fmt::format("program {} selected, {} read back", p, got));
    }
    values.push_back(param_values(effect, params));
  }
  return values;
}

// Each program selected again gives the values it gave the first time (a
// value that is not a number matching one that is not either).
void reselect_programs(host::Effect& effect, const std::vector<std::vector<float>>& values, std::int32_t params,
                       Reporter& reporter) {
  for (std::size_t p = 0; p < values.size(); ++p) {
    reporter.step(fmt::format("selecting program {} again", p));
    effect.set_program(static_cast<std::int32_t>(p));
    if (param_values(effect, params) != values[p]) {
      const std::vector<float> now = param_values(effect, params);
      bool same = true;
      for (std::size_t i = 0; i < now.size(); ++i) {
        same = same && (now[i] == values[p][i] || (std::isnan(now[i]) && std::isnan(values[p][i])));
      }
      if (!same) {
        reporter.fail(fmt::format("program {}'s values differ the second time it is selected", p));
        break;
      }
    }
  }
}

void select_out_of_range(host::Effect& effect, std::int32_t programs, Reporter& reporter) {
  effect.set_program(0);
  for (const std::int32_t index : {-1, programs, programs + 1, 1 << 30}) {
    reporter.step(fmt::format("program index {} (out of range)", index));
    effect.set_program(index);
    if (const std::int32_t got = effect.program(); got != 0) {
      reporter.fail(fmt::format("selecting program {} (out of range) changed the program to {}", index, got));
    }
  }
}

void rename_program(host::Effect& effect, Reporter& reporter) {
  reporter.step("renaming a program at and past the name's limit");
  const std::string at_limit(TEXT_LIMIT - 1, 'n');
  effect.rename_program(at_limit);
  TextAnswer answer = request_text(effect, frame::OP_GET_PROGRAM_NAME, 0);
  if (answer.overran || !answer.terminated) {
    reporter.fail("the name of a renamed program is not terminated within the host's buffer");
  } else if (answer.text != at_limit) {
    reporter.warn(
        fmt::format("a program renamed to {} characters reads {}", at_limit.size(), quoted_utf8(answer.text)));
  }
  effect.rename_program(std::string(3 * TEXT_LIMIT, 'p'));
  answer = request_text(effect, frame::OP_GET_PROGRAM_NAME, 0);
  if (answer.overran || !answer.terminated) {
    reporter.fail("a program renamed past the limit has a name not terminated within the host's buffer");
  } else if (answer.written > TEXT_LIMIT) {
    reporter.warn(
        fmt::format("a program renamed to {} characters keeps {} of them", 3 * TEXT_LIMIT, answer.text.size()));
  }
}

void change_programs_between_blocks(const CheckContext& context, host::Effect& effect, std::int32_t count,
                                    Reporter& reporter) {
  reporter.step("changing programs between blocks");
  effect.start(44100.0F, 512);
  Channels in(context.facts.inputs, 512);
  Channels out(context.facts.outputs, 512);
  in.fill_noise(check_seed(context.seed, "programs"), 0.5F);
  for (int block = 0; block < 4 * count && block < 64; ++block) {
    effect.set_program(block % count);
    play(effect, context.facts, in, out, 512);
    if (const auto bad = out.non_finite(512)) {
      reporter.fail(fmt::format("after a change to program {}: {}", block % count, *bad));
      break;
    }
  }
}

// The output of a fresh effect on program 0 over a few blocks of noise,
// after `before` (which may select other programs first).
std::vector<float> program_output(const CheckContext& context, const std::function<void(host::Effect&)>& before) {
  const PluginFacts& facts = context.facts;
  host::Effect effect = make_effect(context);
  before(effect);
  effect.start(44100.0F, 512);
  Channels in(facts.inputs, 512);
  Channels out(facts.outputs, 512);
  std::vector<float> result;
  for (int block = 0; block < 8; ++block) {
    in.fill_noise(check_seed(context.seed, "programs round trip") + static_cast<std::uint64_t>(block), 0.5F);
    play(effect, facts, in, out, 512);
    for (std::int32_t c = 0; c < facts.outputs; ++c) {
      result.insert(result.end(), out.channel(c), out.channel(c) + 512);
    }
  }
  return result;
}

// Program 0, then 1, then 0 again sounds as program 0 alone, where two
// effects on program 0 alone sound alike.
void round_trip_programs(const CheckContext& context, Reporter& reporter) {
  reporter.step("program 0 alone, twice, and after program 1");
  const auto only_zero = [](host::Effect& effect) { effect.set_program(0); };
  const std::vector<float> alone = program_output(context, only_zero);
  const std::vector<float> again = program_output(context, only_zero);
  if (alone.size() != again.size() || !same_bits(alone.data(), again.data(), alone.size())) {
    return;  // not deterministic: nothing to compare
  }
  const std::vector<float> back = program_output(context, [](host::Effect& effect) {
    effect.set_program(0);
    effect.set_program(1);
    effect.set_program(0);
  });
  for (std::size_t i = 0; i < alone.size() && i < back.size(); ++i) {
    if (!same_bits(&alone[i], &back[i], 1)) {
      // Block after block, each channel's 512 frames in turn.
      const auto outputs = static_cast<std::size_t>(std::max(context.facts.outputs, 1));
      // A render selects program 1 before it starts and program 0 at its
      // first frame, from an automation file.
      const std::string back_render =
          R"(echo '{"program": {"time": "0f", "program": 0}}' > validate-program.json && )" +
          render_command("validate-back.wav", "--block 512 --program 1 --automation validate-program.json");
      reporter.fail(
          fmt::format("program 0 after program 1 does not sound as program 0 alone, though its values "
                      "read back the same: {} against {} at frame {}, channel {}",
                      sample_text(back[i]), sample_text(alone[i]), i / (512 * outputs) * 512 + i % 512,
                      i / 512 % outputs),
          differing_renders("validate-alone.wav", render_command("validate-alone.wav", "--block 512 --program 0"),
                            "validate-back.wav", back_render));
      return;
    }
  }
}

}  // namespace

void check_programs(CheckContext& context, Reporter& reporter) {
  host::Effect effect = make_effect(context);
  const std::int32_t count = std::min(context.facts.programs, MAX_PROGRAMS_READ);
  const std::vector<std::vector<float>> values = select_programs(effect, count, context.facts.params, reporter);
  reselect_programs(effect, values, context.facts.params, reporter);
  select_out_of_range(effect, context.facts.programs, reporter);
  rename_program(effect, reporter);
  change_programs_between_blocks(context, effect, count, reporter);
  if (count >= 2) {
    round_trip_programs(context, reporter);
  }
  reporter.pass(fmt::format("{} programs selected and read back, renamed, out-of-range indexes ignored{}", count,
                            count >= 2 ? "; 0, 1, 0 sounds as 0" : ""));
}

namespace {

using Bytes = std::vector<unsigned char>;

// Whatever size the plug-in claims is copied: the check is of the plug-in.
Bytes get_chunk(host::Effect& effect, std::int32_t only_program) {
  return effect.get_chunk(only_program != 0, std::numeric_limits<std::size_t>::max()).value_or(Bytes{});
}

void set_chunk(host::Effect& effect, std::int32_t only_program, const Bytes& bytes) {
  effect.set_chunk(bytes, only_program != 0);
}

// A restored value this close to the source's is the same setting: a chunk
// may keep a value in fewer bits than a float (16 bits, or a text of a few
// digits), and a thousandth of the range is below what any control shows.
constexpr float CHUNK_STEP = 1e-3F;

struct Mismatch {
  std::int32_t param = 0;
  float want = 0.0F;
  float got = 0.0F;
};

// The parameters of `copy` whose value is more than CHUNK_STEP from what
// `source` holds and whose own text says something else too: a cyclic value
// (an angle of 1 read back as 0) shows the same text and is the same setting.
std::vector<Mismatch> setting_mismatches(host::Effect& source, host::Effect& copy, std::int32_t params) {
  std::vector<Mismatch> found;
  for (std::int32_t p = 0; p < params; ++p) {
    const float want = source.get_param(p);
    const float got = copy.get_param(p);
    if (std::fabs(want - got) <= CHUNK_STEP || (std::isnan(want) && std::isnan(got))) {
      continue;
    }
    const std::string want_text = request_text(source, frame::OP_GET_PARAM_TEXT, p).text;
    if (!want_text.empty() && want_text == request_text(copy, frame::OP_GET_PARAM_TEXT, p).text) {
      continue;
    }
    found.push_back({p, want, got});
  }
  return found;
}

std::string mismatch_text(const std::vector<Mismatch>& found) {
  const Mismatch& first = found.front();
  return fmt::format("parameter {} reads {} in a fresh effect, not {}{}", first.param, sample_text(first.got),
                     sample_text(first.want),
                     found.size() > 1 ? fmt::format(" ({} parameters so)", found.size()) : std::string());
}

constexpr int OUTPUT_BLOCKS = 16;
// Outputs this close, relative to the source's peak, are the same setting
// computed by another route (a rotation from angles or from a quaternion).
constexpr double SAME_OUTPUT_DB = -90.0;

// The source and the restored effect played the same noise: answers how far
// apart the second half of their outputs is, in dB relative to the source's
// peak there (the first half lets a smoothed value settle in the source,
// which was set value by value); -inf for the same bits.
double output_distance_db(const CheckContext& context, host::Effect& source, host::Effect& copy, std::uint64_t seed) {
  const PluginFacts& facts = context.facts;
  Channels in(facts.inputs, 512);
  Channels a(facts.outputs, 512);
  Channels b(facts.outputs, 512);
  source.start(44100.0F, 512);
  copy.start(44100.0F, 512);
  double peak = 0.0;
  double largest = 0.0;
  for (int block = 0; block < OUTPUT_BLOCKS; ++block) {
    in.fill_noise(seed + static_cast<std::uint64_t>(block), 0.5F);
    play(source, facts, in, a, 512);
    play(copy, facts, in, b, 512);
    for (std::int32_t c = 0; c < facts.outputs && block >= OUTPUT_BLOCKS / 2; ++c) {
      for (std::int32_t n = 0; n < 512; ++n) {
        const double x = a.at(c, n);
        const double y = b.at(c, n);
        peak = std::max(peak, std::fabs(x));
        const double difference = std::fabs(x - y);
        // A NaN difference counts as the largest there is.
        largest = std::isfinite(difference) ? std::max(largest, difference) : std::numeric_limits<double>::infinity();
      }
    }
  }
  source.stop();
  copy.stop();
  if (largest == 0.0) {
    return -std::numeric_limits<double>::infinity();
  }
  return peak > 0.0 ? 20.0 * std::log10(largest / peak) : std::numeric_limits<double>::infinity();
}

// The chunk set into a fresh effect gives the source's setting, at once or
// (a warning) after a few blocks; a value that differs in number and text
// is still the same setting where the two effects sound the same.
void check_restore(const CheckContext& context, Reporter& reporter, host::Effect& source, std::int32_t only_program,
                   const char* kind, const Bytes& chunk) {
  reporter.step(fmt::format("setting the {} chunk into a fresh effect", kind));
  host::Effect copy = make_effect(context);
  set_chunk(copy, only_program, chunk);
  const std::vector<Mismatch> at_once = setting_mismatches(source, copy, context.facts.params);
  if (at_once.empty()) {
    return;
  }
  // Some plug-ins take a chunk in on their audio thread.
  copy.start(44100.0F, 512);
  Channels in(context.facts.inputs, 512);
  Channels out(context.facts.outputs, 512);
  for (int block = 0; block < 4; ++block) {
    play(copy, context.facts, in, out, 512);
  }
  copy.stop();
  const std::vector<Mismatch> after_blocks = setting_mismatches(source, copy, context.facts.params);
  if (after_blocks.empty()) {
    reporter.warn(fmt::format("the values follow a {} chunk only after blocks are processed (at once: {})", kind,
                              mismatch_text(at_once)));
    return;
  }
  reporter.step(fmt::format("playing the source and the effect its {} chunk restored", kind));
  const double distance = output_distance_db(context, source, copy, check_seed(context.seed, "chunks output"));
  if (distance <= SAME_OUTPUT_DB) {
    return;
  }
  reporter.fail(
      fmt::format("after its {} chunk, {}; their texts differ and their outputs too, by up to {} "
                  "relative to the peak",
                  kind, mismatch_text(after_blocks),
                  std::isfinite(distance) ? fmt::format("{:.1f} dB", distance) : std::string("all")));
}

// Broken chunks made from a good one: empty and cut, and from strictness 7
// random bytes and a few bytes changed.
std::vector<std::pair<std::string, Bytes>> hostile_chunks(const Bytes& good, int strictness, Random& random) {
  std::vector<std::pair<std::string, Bytes>> hostile{
      {"an empty chunk", {}},
      {"a chunk cut to half", {good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)}}};
  if (strictness >= 7) {
    Bytes noise(good.size());
    for (auto& byte : noise) {
      byte = static_cast<unsigned char>(random.next());
    }
    hostile.emplace_back("a chunk of random bytes", noise);
    Bytes flipped = good;
    for (int i = 0; i < 8; ++i) {
      flipped[static_cast<std::size_t>(random.below(static_cast<std::int64_t>(flipped.size())))] ^= 0xFFU;
    }
    hostile.emplace_back("a chunk with 8 bytes changed", flipped);
  }
  return hostile;
}

void require_finite_values(host::Effect& effect, std::int32_t params, Reporter& reporter, const std::string& after) {
  for (std::int32_t p = 0; p < params; ++p) {
    if (const float value = effect.get_param(p); !std::isfinite(value)) {
      reporter.fail(fmt::format("after {}, parameter {} reads {}", after, p, sample_text(value)));
      return;
    }
  }
}

// The bank chunk (0) or the program chunk (1): got twice alike, restored
// into a fresh effect, and broken ones survived.
void check_chunk_kind(const CheckContext& context, Reporter& reporter, Random& random, std::int32_t only_program) {
  const std::int32_t params = context.facts.params;
  const char* kind = only_program == 0 ? "bank" : "program";
  host::Effect source = make_effect(context);
  // Each parameter at a bound in one kind and inside its range in the
  // other: bounds find a cyclic value read back at its other end, values
  // inside find one kept coarsely.
  for (std::int32_t p = 0; p < params; ++p) {
    const bool inside = (p + only_program) % 2 == 0;
    const float bound = (random.next() & 1U) != 0 ? 1.0F : 0.0F;
    source.set_param(p, inside ? static_cast<float>(0.05 + 0.9 * random.uniform()) : bound);
  }
  reporter.step(fmt::format("getting the {} chunk twice", kind));
  const Bytes first = get_chunk(source, only_program);
  const Bytes second = get_chunk(source, only_program);
  if (first.empty()) {
    reporter.warn(fmt::format("flags chunks but gives an empty {} chunk", kind));
    return;
  }
  if (first != second) {
    reporter.warn(fmt::format("the {} chunk differs when got twice in the same state", kind));
  }
  check_restore(context, reporter, source, only_program, kind, first);
  for (const auto& [what, bytes] : hostile_chunks(first, context.strictness, random)) {
    reporter.step(fmt::format("setting {} ({})", what, kind));
    host::Effect target = make_effect(context);
    set_chunk(target, only_program, bytes);
    require_finite_values(target, params, reporter, fmt::format("{} ({})", what, kind));
  }
}

}  // namespace

void check_chunks(CheckContext& context, Reporter& reporter) {
  Random random(check_seed(context.seed, "chunks"));
  for (const std::int32_t only_program : {0, 1}) {
    check_chunk_kind(context, reporter, random, only_program);
  }
  reporter.pass("chunks read twice alike, restore the values in a fresh effect, survive empty and broken ones");
}

}  // namespace sbhost::validate
