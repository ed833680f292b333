/*
 * Checks the options, sets up the effect, then streams audio through it block by block. Each round
 * reads interleaved samples, splits them into one buffer per channel, lets the effect process
 * them, interleaves the result again and writes it. The output is committed only after the last
 * block, so anything thrown earlier leaves it uncommitted. Signals merely set a flag, which the
 * loops poll between blocks and turn into a Failure. The program comes before the settings, and
 * both come before the stream starts.
 */
#include "tools/render.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/core.h>

#include "frame/host_record.h"
#include "host/plugin_host.h"
#include "tools/audio_file.h"
#include "tools/demo_signal.h"
#include "tools/failure.h"
#include "tools/plugin_path.h"
#include "tools/progress.h"

namespace sbhost {

namespace {

constexpr std::int64_t MAX_BLOCK = 65536;
// The effect counts its frames in 32 bits; a longer preroll would only wrap.
constexpr std::int64_t MAX_PREROLL = 2147483647;
// More channels than any effect of this kind has: a record claiming more is
// not to be believed, and its buffers would be absurd.
constexpr std::int32_t MAX_PLUGIN_CHANNELS = 64;

// A signal handler can store to this type in one piece, and volatile makes the loops read it
// afresh each time.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void on_interrupt(int /*signal*/) { interrupted = 1; }

// While a render runs, Ctrl-C and kill stop it between blocks, so that the
// temporary file is removed instead of left behind.
class InterruptGuard {
 public:
  InterruptGuard() {
    // Cleared before the handlers are installed; the other way round, a signal arriving in between
    // would be forgotten.
    interrupted = 0;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < SIGNALS.size(); ++i) {
      sigaction(SIGNALS[i], &action, &previous_[i]);
    }
  }
  // Puts back whatever handling was there before, also when an exception unwinds the render. In
  // run_render the guard is declared before the output file and so destroyed after it: a second
  // Ctrl-C during the cleanup still only sets the flag.
  ~InterruptGuard() {
    for (std::size_t i = 0; i < SIGNALS.size(); ++i) {
      sigaction(SIGNALS[i], &previous_[i], nullptr);
    }
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
  InterruptGuard(InterruptGuard&&) = delete;
  InterruptGuard& operator=(InterruptGuard&&) = delete;

 private:
  static constexpr std::array<int, 3> SIGNALS{SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> previous_{};
};

// Removes spaces only, not tabs. The result points into `text`, so the caller must keep that
// string alive while using it. Text made of spaces alone gives an empty view.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// `what` names the value in the message.
std::int64_t parse_whole_number(const std::string& text, std::int64_t lowest, std::int64_t highest, const char* what) {
  const std::string_view digits = trim(text);
  std::int64_t number = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, number);
  // The whole text must be one number: "512x" stops at the x, and a number too large for 64 bits
  // comes back as an error. A plus sign is refused too, as from_chars takes none.
  if (digits.empty() || error != std::errc{} || stop != end || number < lowest || number > highest) {
    throw Failure(fmt::format("{} \"{}\" is not a whole number from {} to {}", what, text, lowest, highest));
  }
  return number;
}

// The names must match exactly; neither capitals nor surrounding spaces are accepted.
SampleFormat parse_format(const std::string& text) {
  if (text == "float") {
    return SampleFormat::FLOAT;
  }
  if (text == "pcm16") {
    return SampleFormat::PCM16;
  }
  if (text == "pcm24") {
    return SampleFormat::PCM24;
  }
  throw Failure("unknown --format \"" + text + "\": use float, pcm16 or pcm24");
}

struct Setting {
  std::string text;  // as the user gave it, for messages
  std::string name;
  float value;
};

Setting parse_setting(const std::string& text) {
  // Splits at the last equals sign, so a parameter's name may contain one: "a=b=0.5" sets "a=b" to
  // 0.5.
  const auto equals = text.rfind('=');
  if (equals == std::string::npos || trim(std::string_view(text).substr(0, equals)).empty()) {
    throw Failure("--set \"" + text + "\" is not PARAM=VALUE");
  }
  std::string_view number = trim(std::string_view(text).substr(equals + 1));
  if (!number.empty() && number.front() == '+') {
    number.remove_prefix(1);
  }
  float value = 0.0F;
  const char* end = number.data() + number.size();
  const auto [stop, error] = std::from_chars(number.data(), end, value);
  // Taken from the original text again, so that the message quotes the value with the plus sign
  // that was removed for from_chars.
  const std::string shown(trim(std::string_view(text).substr(equals + 1)));
  // Told apart from the general case because "1e999" is a number, just not one a float can hold.
  if (error == std::errc::result_out_of_range) {
    throw Failure("--set \"" + text + "\": \"" + shown + "\" is beyond the range of a 32-bit float");
  }
  // from_chars also reads "inf" and "nan", which only the finiteness test turns away.
  if (number.empty() || error != std::errc{} || stop != end || !std::isfinite(value)) {
    throw Failure("--set \"" + text + "\": \"" + shown + "\" is not a number");
  }
  // The name is copied into a string of its own, so a Setting does not depend on the text it was
  // parsed from.
  return {text, std::string(trim(std::string_view(text).substr(0, equals))), value};
}

// Asks the effect for every title, in index order, for the message about an unknown parameter.
std::string param_list(host::Effect& effect) {
  std::string list;
  for (std::int32_t index = 0; index < effect.record().param_count; ++index) {
    list += (index == 0 ? "" : ", ") + std::string(trim(effect.param_title(index)));
  }
  return list;
}

// What one channel count of the record means for our buffers.
std::size_t plugin_channels(std::int32_t count, const char* what) {
  // The negative test must come before the cast below, where -1 would become an enormous size.
  if (count < 0 || count > MAX_PLUGIN_CHANNELS) {
    throw Failure(fmt::format("the plug-in declares {} {}; that is not a real effect", count, what));
  }
  // The effect may use the first two pointers whatever it declares.
  return static_cast<std::size_t>(std::max(count, 2));
}

// The input: a file, or the demo signal when there is none.
class Source {
 public:
  // An empty path leaves file_ null, and the other methods take that to mean the demo signal.
  explicit Source(const std::string& path) {
    if (!path.empty()) {
      file_ = std::make_unique<InputFile>(path);
      // The render loop fills the effect's two inputs from a frame's first and last channel, so a
      // third channel would be lost.
      if (file_->channels() > 2) {
        throw Failure(
            fmt::format("{} has {} channels; render takes mono or stereo input only", path, file_->channels()));
      }
    }
  }
  [[nodiscard]] int channels() const { return file_ ? file_->channels() : DEMO_CHANNELS; }
  [[nodiscard]] int rate() const { return file_ ? file_->sample_rate() : DEMO_RATE; }
  [[nodiscard]] std::int64_t frames() const { return file_ ? file_->frames() : DEMO_FRAMES; }
  [[nodiscard]] std::string describe() const {
    const std::string what = file_ ? file_->path().string() + " (" + file_->format_name() + ")" : "demo signal";
    return fmt::format("{}: {} channel{}, {} Hz, {:.3f} s", what, channels(), channels() == 1 ? "" : "s", rate(),
                       static_cast<double>(frames()) / rate());
  }
  // Returns the number of frames delivered, which may be fewer than asked. Once position_ reaches
  // DEMO_FRAMES the demo signal gives 0, and that ends the render loop.
  std::int64_t read(float* interleaved, std::int64_t frames) {
    if (file_) {
      return file_->read(interleaved, frames);
    }
    const std::int64_t count = std::min(frames, DEMO_FRAMES - position_);
    demo_frames(position_, count, interleaved);
    position_ += count;
    return count;
  }

 private:
  std::unique_ptr<InputFile> file_;
  std::int64_t position_ = 0;
};

}  // namespace

int run_render(const RenderOptions& options) {
  // Everything that needs no file is checked before anything is opened.
  const auto block = static_cast<std::int32_t>(parse_whole_number(options.block, 1, MAX_BLOCK, "block size"));
  const std::int64_t preroll = parse_whole_number(options.preroll, 0, MAX_PREROLL, "preroll");
  const SampleFormat format = parse_format(options.format);
  std::vector<Setting> settings;
  for (const std::string& text : options.settings) {
    settings.push_back(parse_setting(text));
  }

  host::Effect effect = load_plugin(options.plugin);
  const frame::HostRecord& record = effect.record();
  // Without --adding the render goes through process_replace, so the effect must declare that
  // entry before anything else is set up.
  if (!options.adding && (record.flags & frame::FLAG_REPLACING_OK) == 0) {
    throw Failure("the plug-in offers no replacing processing; render with --adding");
  }
  const std::size_t input_buffers = plugin_channels(record.input_count, "inputs");
  const std::size_t output_buffers = plugin_channels(record.output_count, "outputs");
  // Needs its own test: plugin_channels raises a count of 0 to 2 buffers and lets it pass.
  if (record.output_count < 1) {
    throw Failure("the plug-in has no audio outputs");
  }
  // An effect with five outputs gets five buffers, but only the first two reach the file.
  const int out_channels = std::min(record.output_count, 2);

  // The program is chosen first, so that the settings are applied on top of it.
  if (!options.program.empty()) {
    const std::optional<std::int32_t> program = host::find_program(effect, options.program);
    if (!program) {
      throw Failure(fmt::format("unknown program \"{}\": give 0 to {} or a program's name", options.program,
                                record.program_count - 1));
    }
    effect.set_program(*program);
  }
  std::vector<std::int32_t> set_indexes;
  for (const Setting& setting : settings) {
    const std::optional<std::int32_t> index = host::find_param(effect, setting.name);
    if (!index) {
      throw Failure(fmt::format(R"(--set "{}": unknown parameter "{}"; give 0 to {} or one of: {})", setting.text,
                                setting.name, record.param_count - 1, param_list(effect)));
    }
    effect.set_param(*index, setting.value);
    // A parameter given twice is listed twice; both summary lines then read the effect's state
    // after all settings were applied.
    set_indexes.push_back(*index);
  }

  Source source(options.input);
  // From before the temporary file exists until it is renamed or removed.
  const InterruptGuard guard;
  // The file takes the source's rate, the same one the effect is started with, as nothing here
  // resamples. By now the options, the plug-in and the input have all been accepted.
  OutputFile output(options.output, format, out_channels, source.rate());

  fmt::print("plug-in  {} ({})\n", effect.library_path(), host::four_char_text(record.unique_id));
  fmt::print("input    {}\n", source.describe());
  fmt::print("program  {} \"{}\"\n", effect.program(), effect.program_name());
  for (const std::int32_t index : set_indexes) {
    fmt::print("set      {} = {}: {} [{}]\n", trim(effect.param_title(index)), effect.get_param(index),
               effect.param_text(index), trim(effect.param_unit(index)));
  }
  fmt::print("output   {}: {}, {} channel{}, block {}, {}\n", options.output, output.format_name(), out_channels,
             out_channels == 1 ? "" : "s", block, options.adding ? "adding" : "replacing");
  if (preroll > 0) {
    fmt::print("preroll  {} frames of silence processed first, their output discarded\n", preroll);
  }
  (void)std::fflush(stdout);

  // A host announces the stream before it switches the effect on.
  effect.start(static_cast<float>(source.rate()), block);

  const auto frames = static_cast<std::size_t>(block);
  const auto in_channels = static_cast<std::size_t>(source.channels());
  // Used for reading and for writing, so it needs room for the wider of the two: mono input with
  // stereo output takes two samples a frame.
  std::vector<float> interleaved(frames * std::max<std::size_t>(in_channels, 2));
  // Neither this vector nor `outputs` may be resized from here on, because the pointer lists below
  // refer to the channels' storage. The buffers start as silence, which is what the preroll feeds
  // in.
  std::vector<std::vector<float>> inputs(input_buffers, std::vector<float>(frames));
  std::vector<std::vector<float>> outputs(output_buffers, std::vector<float>(frames));
  std::vector<float*> input_pointers;
  std::vector<float*> output_pointers;
  input_pointers.reserve(inputs.size());
  output_pointers.reserve(outputs.size());
  for (auto& channel : inputs) {
    input_pointers.push_back(channel.data());
  }
  for (auto& channel : outputs) {
    output_pointers.push_back(channel.data());
  }

  // One block through the entry the render uses, from `inputs` to `outputs`.
  const auto process = [&](std::int64_t count) {
    if (options.adding) {
      // Cleared before each block, because the adding entry mixes onto what the buffers hold; the
      // previous block would otherwise sound again.
      for (auto& channel : outputs) {
        std::fill(channel.begin(), channel.end(), 0.0F);
      }
      effect.process_add(input_pointers.data(), output_pointers.data(), static_cast<std::int32_t>(count));
    } else {
      effect.process_replace(input_pointers.data(), output_pointers.data(), static_cast<std::int32_t>(count));
    }
  };

  // As a host that ran the effect before the first frame it keeps, such as
  // an export's pre-roll: the carrier's phase counts these frames too.
  for (std::int64_t left = preroll; left > 0; left -= block) {
    if (interrupted != 0) {
      throw Failure("interrupted; no output written");
    }
    // A preroll of 1000 with blocks of 512 runs 512 and then 488 frames.
    process(std::min<std::int64_t>(left, block));
  }

  // Created after the preroll, so the time taken and the speed reported at the end leave the
  // preroll out.
  Progress progress(source.frames(), source.rate());
  std::int64_t done = 0;
  for (;;) {
    if (interrupted != 0) {
      throw Failure("interrupted; no output written");
    }
    // The last block is usually shorter and is processed at its true length, without padding.
    const std::int64_t got = source.read(interleaved.data(), block);
    if (got <= 0) {
      break;
    }
    const auto count = static_cast<std::size_t>(got);
    for (std::size_t i = 0; i < count; ++i) {
      // A mono input feeds both channels.
      inputs[0][i] = interleaved[i * in_channels];
      // With one channel the index is i, the same sample as above; with two it is 2 * i + 1, the
      // right one.
      inputs[1][i] = interleaved[i * in_channels + in_channels - 1];
    }
    process(got);
    // Interleaves with the output's channel count, which may differ from the input's. Overwriting
    // the buffer is fine here, since its samples were already copied to `inputs`.
    const auto channels = static_cast<std::size_t>(out_channels);
    for (std::size_t i = 0; i < count; ++i) {
      for (std::size_t c = 0; c < channels; ++c) {
        interleaved[i * channels + c] = outputs[c][i];
      }
    }
    output.write(interleaved.data(), got);
    done += got;
    progress.update(done);
  }
  // The effect is switched off once its last block is done, before the file is committed.
  effect.dispatch(frame::OP_POWER, 0, 0);
  output.commit();
  progress.finish();

  // Counts the frames actually read: 10 s of audio rendered in 0.5 s is reported as 20.0x.
  const double seconds = static_cast<double>(done) / source.rate();
  const double elapsed = progress.elapsed();
  fmt::print("done     {} frames, {:.3f} s of audio in {:.3f} s: {:.1f}x realtime\n", done, seconds, elapsed,
             elapsed > 0.0 ? seconds / elapsed : 0.0);
  return STATUS_OK;
}

}  // namespace sbhost
