#include "tools/render.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/core.h>

#include "frame/host_record.h"
#include "tools/audio_file.h"
#include "tools/console.h"
#include "tools/demo_signal.h"
#include "tools/failure.h"
#include "tools/number_option.h"
#include "tools/plugin_path.h"
#include "tools/progress.h"

namespace sbhost {

namespace {

using host::trim_blanks;

constexpr std::int64_t MAX_BLOCK = 65536;
// The effect counts its frames in 32 bits; a longer preroll would only wrap.
constexpr std::int64_t MAX_PREROLL = 2147483647;
// More channels than any plug-in of this kind has (Debian's largest have
// 64): a record claiming more is not to be believed, and its buffers would
// be absurd.
constexpr std::int32_t MAX_PLUGIN_CHANNELS = 256;
// Hours of silence are a typing error, not a reverb's tail.
constexpr double MAX_TAIL_SECONDS = 3600.0;
// How many titles an unknown parameter's message suggests.
constexpr std::size_t SUGGESTIONS = 3;

volatile std::sig_atomic_t interrupted = 0;

extern "C" void on_interrupt(int /*signal*/) { interrupted = 1; }

// While a render runs, Ctrl-C and kill stop it between blocks, so that the
// temporary file is removed instead of left behind.
class InterruptGuard {
 public:
  InterruptGuard() {
    interrupted = 0;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < SIGNALS.size(); ++i) {
      sigaction(SIGNALS[i], &action, &previous_[i]);
    }
  }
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

// `what` names the value in the message.
std::int64_t parse_whole_number(const std::string& text, std::int64_t lowest, std::int64_t highest, const char* what) {
  const std::string_view digits = trim_blanks(text);
  std::int64_t number = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, number);
  if (digits.empty() || error != std::errc{} || stop != end || number < lowest || number > highest) {
    throw Failure(fmt::format("{} \"{}\" is not a whole number from {} to {}", what, text, lowest, highest));
  }
  return number;
}

std::optional<SampleFormat> parse_format(const std::string& text) {
  if (text.empty()) {
    return std::nullopt;
  }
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

double parse_tail(const std::string& text) {
  const std::optional<double> seconds = decimal_number(text);
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0.0 || *seconds > MAX_TAIL_SECONDS) {
    throw Failure("--tail \"" + text + "\" is not a number of seconds from 0 to 3600");
  }
  return *seconds;
}

struct Setting {
  std::string text;  // as the user gave it, for messages
  std::string name;
  float value;
};

Setting parse_setting(const std::string& text) {
  const auto equals = text.rfind('=');
  if (equals == std::string::npos || trim_blanks(std::string_view(text).substr(0, equals)).empty()) {
    throw Failure("--set \"" + text + "\" is not PARAM=VALUE");
  }
  const float value = parse_value(std::string_view(text).substr(equals + 1), "--set \"" + text + "\"");
  return {text, std::string(trim_blanks(std::string_view(text).substr(0, equals))), value};
}

std::string plural(std::int64_t count, const char* what) {
  return fmt::format("{} {}{}", count, what, count == 1 ? "" : "s");
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view text) {
  std::string folded(text);
  std::transform(folded.begin(), folded.end(), folded.begin(), ascii_lower);
  return folded;
}

// Edits (insert, delete, replace one byte) that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j < row.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row.back();
}

// How far `title` is from what the user typed: 0 when it holds it, else the
// fewest edits to the whole title or to one of its words.
std::size_t distance_to(std::string_view wanted, const std::string& title) {
  if (title.empty()) {
    return wanted.size() + 1;
  }
  if (title.find(wanted) != std::string::npos) {
    return 0;
  }
  std::size_t best = edit_distance(wanted, title);
  std::size_t start = 0;
  while (start < title.size()) {
    const std::size_t end = std::min(title.find_first_of(" ,;:/-_()[]", start), title.size());
    if (end > start) {
      best = std::min(best, edit_distance(wanted, std::string_view(title).substr(start, end - start)));
    }
    start = end + 1;
  }
  return best;
}

// A few titles close to `name`, closest first: a plug-in may have hundreds.
std::string close_titles(host::Effect& effect, std::string_view name) {
  const std::string wanted = lower(trim_blanks(name));
  std::vector<std::pair<std::size_t, std::string>> ranked;
  for (std::int32_t index = 0; index < effect.record().param_count; ++index) {
    std::string title = host::as_utf8(trim_blanks(effect.param_title(index)));
    ranked.emplace_back(distance_to(wanted, lower(title)), std::move(title));
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string list;
  for (std::size_t i = 0; i < std::min(ranked.size(), SUGGESTIONS); ++i) {
    list += fmt::format("{}\"{}\"", i == 0 ? "" : ", ", ranked[i].second);
  }
  return list;
}

// The index of the parameter that `name` means; `source` says where the
// name was written.
std::int32_t param_index(host::Effect& effect, std::string_view name, const std::string& source) {
  const std::optional<std::int32_t> index = host::find_param(effect, name);
  if (!index) {
    const std::int32_t count = effect.record().param_count;
    throw Failure(fmt::format(R"({}: unknown parameter "{}"; give an index from 0 to {} or a title{})", source, name,
                              count - 1, count > 0 ? " (closest: " + close_titles(effect, name) + ")" : ""));
  }
  return *index;
}

// The program that `name` means; `source`, when not empty, says where the
// name was written.
std::int32_t program_index(host::Effect& effect, std::string_view name, const std::string& source) {
  const std::optional<std::int32_t> program = host::find_program(effect, name);
  if (!program) {
    throw Failure(fmt::format(R"({}{}unknown program "{}": give 0 to {} or a program's name)", source,
                              source.empty() ? "" : ": ", name, effect.record().program_count - 1));
  }
  return *program;
}

// Every automated parameter with its first and last value and text, and the
// program change. Leaves each parameter at its first value, which the render
// sends before the first frame anyway.
std::string describe_automation(host::Effect& effect, const Automation& automation, int rate) {
  const auto seconds = [rate](std::int64_t frame) { return static_cast<double>(frame) / rate; };
  std::string text;
  if (automation.program_change) {
    const ProgramChange& change = *automation.program_change;
    const std::vector<std::string> names = host::program_names(effect);
    text += fmt::format("change   at {:.3f} s to program {} \"{}\"\n", seconds(change.frame), change.program,
                        host::as_utf8(names.at(static_cast<std::size_t>(change.program))));
  }
  // Texts may depend on the other parameters, so each end is shown with
  // every lane at that end.
  std::vector<std::string> last_texts;
  for (const Lane& lane : automation.lanes) {
    effect.set_param(lane.index, lane.points.back().value);
  }
  for (const Lane& lane : automation.lanes) {
    last_texts.push_back(host::as_utf8(effect.param_text(lane.index)));
  }
  for (const Lane& lane : automation.lanes) {
    effect.set_param(lane.index, lane.points.front().value);
  }
  for (std::size_t i = 0; i < automation.lanes.size(); ++i) {
    const Lane& lane = automation.lanes[i];
    const Point& first = lane.points.front();
    const Point& last = lane.points.back();
    text += fmt::format("automate {} {}, {}: {} ({}) at {:.3f} s to {} ({}) at {:.3f} s [{}]\n",
                        host::as_utf8(trim_blanks(effect.param_title(lane.index))),
                        lane.interpolation == Interpolation::STEP ? "in steps" : "linear",
                        plural(static_cast<std::int64_t>(lane.points.size()), "point"), first.value,
                        host::as_utf8(effect.param_text(lane.index)), seconds(first.frame), last.value, last_texts[i],
                        seconds(last.frame), host::as_utf8(trim_blanks(effect.param_unit(lane.index))));
  }
  return text;
}

// What one channel count of the record means for our buffers.
std::size_t plugin_buffers(std::int32_t count, const char* what) {
  if (count < 0 || count > MAX_PLUGIN_CHANNELS) {
    throw Failure(fmt::format("the plug-in declares {} {}; that is not a real plug-in", count, what));
  }
  // The effect may use the first two pointers whatever it declares.
  return static_cast<std::size_t>(std::max(count, 2));
}

std::string numbered(int first, int last) {
  return first == last ? fmt::format("{}", first) : fmt::format("{}-{}", first, last);
}

// The plug-in's first inputs take the source's channels in order; a mono
// source feeds every input; inputs beyond the source's channels get silence.
ChannelMap map_channels(int file_channels, std::int32_t inputs, std::int32_t outputs) {
  ChannelMap map;
  map.file_channels = file_channels;
  map.outputs = outputs;
  for (int input = 0; input < inputs; ++input) {
    map.input_source.push_back(file_channels == 1 ? 0 : input < file_channels ? input : ChannelMap::SILENCE);
  }
  if (file_channels == 1 && inputs > 1) {
    map.note = inputs == 2 ? std::string("the mono input feeds both inputs of the plug-in")
                           : fmt::format("the mono input feeds all {} inputs of the plug-in", inputs);
  } else if (file_channels < inputs) {
    map.note = fmt::format("input channels {} feed plug-in inputs {}; inputs {} get silence",
                           numbered(1, file_channels), numbered(1, file_channels), numbered(file_channels + 1, inputs));
  } else if (file_channels > inputs) {
    map.note = fmt::format("the plug-in has {} input{}: input channels {} feed {}, channel{} {} {} not used", inputs,
                           inputs == 1 ? "" : "s", numbered(1, inputs), inputs == 1 ? "it" : "them",
                           file_channels - inputs == 1 ? "" : "s", numbered(inputs + 1, file_channels),
                           file_channels - inputs == 1 ? "is" : "are");
  }
  if (outputs != map.file_channels && !map.note.empty()) {
    map.note += fmt::format("; the output has the plug-in's {} channel{}", outputs, outputs == 1 ? "" : "s");
  }
  return map;
}

}  // namespace

// The input: a file, or the demo signal when there is none.
class Source {
 public:
  explicit Source(const std::optional<std::string>& path) {
    if (path) {
      file_ = std::make_unique<InputFile>(*path);
    }
  }
  [[nodiscard]] const InputFile* file() const { return file_.get(); }
  [[nodiscard]] int channels() const { return file_ ? file_->channels() : DEMO_CHANNELS; }
  [[nodiscard]] int rate() const { return file_ ? file_->sample_rate() : DEMO_RATE; }
  // As the file's header states them.
  [[nodiscard]] std::int64_t frames() const { return file_ ? file_->stated_frames() : DEMO_FRAMES; }
  [[nodiscard]] std::string name() const { return file_ ? file_->path().string() : "the demo signal"; }
  [[nodiscard]] std::string describe() const {
    const std::string what = file_ ? file_->path().string() + " (" + file_->format_name() + ")" : "demo signal";
    return fmt::format("{}: {}, {} Hz, {:.3f} s", what, plural(channels(), "channel"), rate(),
                       static_cast<double>(frames()) / rate());
  }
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

RenderPlan::RenderPlan(host::Effect loaded, std::unique_ptr<Source> input)
    : effect(std::move(loaded)), source(std::move(input)) {}
RenderPlan::~RenderPlan() = default;
RenderPlan::RenderPlan(RenderPlan&&) noexcept = default;

RenderPlan make_plan(const RenderOptions& options) {
  // Everything that needs no file is checked before anything is opened.
  const auto block = static_cast<std::int32_t>(parse_whole_number(options.block, 1, MAX_BLOCK, "block size"));
  const std::int64_t preroll = parse_whole_number(options.preroll, 0, MAX_PREROLL, "preroll");
  const std::optional<SampleFormat> format = parse_format(options.format);
  const double tail_seconds = parse_tail(options.tail);
  std::vector<Setting> settings;
  for (const std::string& text : options.settings) {
    settings.push_back(parse_setting(text));
  }
  AutomationRequest moves;
  if (!options.automation.empty()) {
    moves = read_automation_file(options.automation);
  }
  for (const std::string& text : options.automate) {
    moves.lanes.push_back(parse_automate(text));
  }
  if (options.input_given && options.input.empty()) {
    throw Failure("-i names no file; leave -i out to render the demo signal");
  }
  if (options.input_given && same_file(options.input, options.output)) {
    throw Failure(fmt::format("-o {} is the input file; the render would replace what it reads", options.output));
  }

  auto source = std::make_unique<Source>(options.input_given ? std::optional(options.input) : std::nullopt);
  RenderPlan plan(load_plugin(options.plugin), std::move(source));
  host::Effect& effect = plan.effect;
  const frame::HostRecord& record = effect.record();
  if (!options.adding && (record.flags & frame::FLAG_REPLACING_OK) == 0) {
    throw Failure("the plug-in offers no replacing processing; render with --adding");
  }
  plugin_buffers(record.input_count, "inputs");
  plugin_buffers(record.output_count, "outputs");
  if (record.input_count == 0) {
    throw Failure("the plug-in has no audio inputs: it is an instrument, and render plays audio through effects");
  }
  if (record.output_count == 0) {
    throw Failure("the plug-in has no audio outputs");
  }

  if (!options.program.empty()) {
    effect.set_program(program_index(effect, options.program, {}));
  }
  for (const Setting& setting : settings) {
    const std::int32_t index = param_index(effect, setting.name, "--set \"" + setting.text + "\"");
    effect.set_param(index, setting.value);
    plan.set_params.push_back(index);
  }

  const int rate = plan.source->rate();
  const Names names{
      [&effect](std::string_view name, const std::string& where) { return param_index(effect, name, where); },
      [&effect](std::string_view name, const std::string& where) { return program_index(effect, name, where); }};
  plan.tail_frames = std::llround(tail_seconds * rate);
  plan.automation = resolve_automation(moves, rate, plan.source->frames() + plan.tail_frames, names);
  plan.program = effect.program();

  plan.channels = map_channels(plan.source->channels(), record.input_count, record.output_count);
  const OutputFormat chosen = choose_output_format(options.output, format, record.output_count, rate);
  plan.output = options.output;
  plan.output_format = chosen.code;
  plan.clips = chosen.clips;
  plan.block = block;
  plan.adding = options.adding;
  plan.preroll_frames = preroll;
  plan.quiet = options.quiet;

  // A host announces the stream before it switches the effect on; some
  // plug-ins know their delay only then.
  effect.start(static_cast<float>(rate), block);
  if (options.compensate) {
    plan.compensation_frames = std::max(record.initial_delay, 0);
  }
  return plan;
}

std::string describe_plan(RenderPlan& plan) {
  host::Effect& effect = plan.effect;
  const frame::HostRecord& record = effect.record();
  std::string text;
  text += fmt::format("plug-in  {} ({})\n", effect.library_path(), host::four_char_text(record.unique_id));
  text += fmt::format("input    {}\n", plan.source->describe());
  text += fmt::format("program  {} \"{}\"\n", plan.program, host::as_utf8(effect.program_name()));
  for (const std::int32_t index : plan.set_params) {
    text += fmt::format("set      {} = {}: {} [{}]\n", host::as_utf8(trim_blanks(effect.param_title(index))),
                        effect.get_param(index), host::as_utf8(effect.param_text(index)),
                        host::as_utf8(trim_blanks(effect.param_unit(index))));
  }
  text += describe_automation(effect, plan.automation, plan.source->rate());
  if (plan.tail_frames > 0) {
    text += fmt::format("tail     {} of silence after the input\n", plural(plan.tail_frames, "frame"));
  }
  if (plan.compensation_frames > 0) {
    text += fmt::format("delay    {} dropped at the start, as many rendered at the end\n",
                        plural(plan.compensation_frames, "frame"));
  }
  text += fmt::format("output   {}: {}, {}, block {}, {}\n", plan.output.string(), describe_format(plan.output_format),
                      plural(plan.channels.outputs, "channel"), plan.block, plan.adding ? "adding" : "replacing");
  if (plan.preroll_frames > 0) {
    text += fmt::format("preroll  {} frames of silence processed first, their output discarded\n", plan.preroll_frames);
  }
  return text;
}

namespace {

// The plug-in's buffers, one per channel, and the pointer arrays it gets.
class Buffers {
 public:
  Buffers(std::size_t channels, std::size_t frames) : samples_(channels, std::vector<float>(frames)) {
    for (auto& channel : samples_) {
      pointers_.push_back(channel.data());
    }
  }
  std::vector<float>& operator[](std::size_t channel) { return samples_[channel]; }
  // The channels from frame `offset` on.
  float** pointers(std::size_t offset) {
    for (std::size_t c = 0; c < samples_.size(); ++c) {
      pointers_[c] = samples_[c].data() + offset;
    }
    return pointers_.data();
  }
  void clear() {
    for (auto& channel : samples_) {
      std::fill(channel.begin(), channel.end(), 0.0F);
    }
  }

 private:
  std::vector<std::vector<float>> samples_;
  std::vector<float*> pointers_;
};

}  // namespace

int run_render(const RenderOptions& options) {
  RenderPlan plan = make_plan(options);
  host::Effect& effect = plan.effect;
  Source& source = *plan.source;

  // From before the temporary file exists until it is linked or removed.
  const InterruptGuard guard;
  OutputFile output(plan.output, plan.output_format, plan.channels.outputs, source.rate());
  if (!plan.quiet) {
    fmt::print(out(), "{}", describe_plan(plan));
    (void)std::fflush(out());
    if (!plan.channels.note.empty()) {
      fmt::print(stderr, "sbhost: channels: {}\n", plan.channels.note);
    }
  }
  for (const std::string& warning : plan.automation.warnings) {
    fmt::print(stderr, "sbhost: warning: {}\n", warning);
  }

  const auto frames = static_cast<std::size_t>(plan.block);
  const auto in_channels = static_cast<std::size_t>(plan.channels.file_channels);
  const auto out_channels = static_cast<std::size_t>(plan.channels.outputs);
  std::vector<float> interleaved(frames * std::max(in_channels, out_channels));
  Buffers inputs(std::max<std::size_t>(plan.channels.input_source.size(), 2), frames);
  Buffers outputs(std::max<std::size_t>(out_channels, 2), frames);

  // One piece of a block through the entry the render uses, from `inputs`
  // to `outputs`, at `offset` in the buffers.
  const auto process = [&](std::int32_t offset, std::int32_t count) {
    const auto at = static_cast<std::size_t>(offset);
    if (plan.adding) {
      effect.process_add(inputs.pointers(at), outputs.pointers(at), count);
    } else {
      effect.process_replace(inputs.pointers(at), outputs.pointers(at), count);
    }
  };
  const auto send = [&effect](const Send& due) {
    if (due.kind == Send::Kind::PROGRAM) {
      effect.set_program(due.index);
    } else {
      effect.set_param(due.index, due.value);
    }
  };

  const std::int64_t stated_frames = source.frames();
  // Silence after the input: the tail, and as much as the delay holds back.
  const std::int64_t silence_frames = plan.tail_frames + plan.compensation_frames;
  // The moves' times count from the input's first frame.
  Schedule schedule(plan.automation, stated_frames + silence_frames);

  // As a host that ran the effect before the first frame it keeps, such as
  // an export's pre-roll: the carrier's phase counts these frames too. They
  // run at the moves' first values.
  while (schedule.next_frame() == 0) {
    for (const Send& due : schedule.take()) {
      send(due);
    }
  }
  inputs.clear();
  for (std::int64_t left = plan.preroll_frames; left > 0; left -= plan.block) {
    if (interrupted != 0) {
      throw Failure("interrupted; no output written");
    }
    if (plan.adding) {
      outputs.clear();
    }
    process(0, static_cast<std::int32_t>(std::min<std::int64_t>(left, plan.block)));
  }

  Progress progress(stated_frames + silence_frames, source.rate(), plan.quiet);
  std::int64_t read_frames = 0;
  bool input_ended = false;
  std::int64_t silence_left = silence_frames;
  std::int64_t skip_left = plan.compensation_frames;
  std::int64_t processed = 0;
  std::int64_t written = 0;
  std::int64_t clipped = 0;
  for (;;) {
    if (interrupted != 0) {
      throw Failure("interrupted; no output written");
    }
    std::int64_t got = 0;
    if (!input_ended) {
      got = source.read(interleaved.data(), plan.block);
      read_frames += got;
      input_ended = got < plan.block;
    }
    const std::int64_t quiet_frames = std::min<std::int64_t>(plan.block - got, input_ended ? silence_left : 0);
    silence_left -= quiet_frames;
    const std::int64_t count = got + quiet_frames;
    if (count == 0) {
      break;
    }
    const auto from_file = static_cast<std::size_t>(got);
    for (std::size_t input = 0; input < plan.channels.input_source.size(); ++input) {
      const int channel = plan.channels.input_source[input];
      std::vector<float>& buffer = inputs[input];
      for (std::size_t i = 0; i < from_file; ++i) {
        buffer[i] =
            channel == ChannelMap::SILENCE ? 0.0F : interleaved[i * in_channels + static_cast<std::size_t>(channel)];
      }
      std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(from_file), buffer.end(), 0.0F);
    }
    if (plan.adding) {
      outputs.clear();
    }
    // The block goes in pieces, cut where an automated value changes.
    for_each_piece(schedule, processed, static_cast<std::int32_t>(count), send, process);
    processed += count;
    // The first frames of a delaying plug-in are its delay, not the input.
    const std::int64_t skipped = std::min(skip_left, count);
    skip_left -= skipped;
    const auto first = static_cast<std::size_t>(skipped);
    const auto kept = static_cast<std::size_t>(count - skipped);
    for (std::size_t i = 0; i < kept; ++i) {
      for (std::size_t c = 0; c < out_channels; ++c) {
        const float sample = outputs[c][first + i];
        clipped += plan.clips && std::fabs(sample) > 1.0F ? 1 : 0;
        interleaved[i * out_channels + c] = sample;
      }
    }
    output.write(interleaved.data(), static_cast<std::int64_t>(kept));
    written += static_cast<std::int64_t>(kept);
    progress.update(processed);
  }
  effect.stop();
  output.commit(written);
  progress.finish();

  if (source.file() != nullptr && read_frames < stated_frames) {
    fmt::print(stderr, "sbhost: warning: {} ended after {}; its header states {}\n", source.name(),
               plural(read_frames, "frame"), stated_frames);
  }
  if (clipped > 0) {
    fmt::print(stderr, "sbhost: warning: {} beyond full scale clipped in {}\n", plural(clipped, "sample"),
               plan.output.string());
  }
  if (!plan.quiet) {
    const double seconds = static_cast<double>(written) / source.rate();
    const double elapsed = progress.elapsed();
    fmt::print(out(), "done     {} frames, {:.3f} s of audio in {:.3f} s: {:.1f}x realtime\n", written, seconds,
               elapsed, elapsed > 0.0 ? seconds / elapsed : 0.0);
  }
  return STATUS_OK;
}

}  // namespace sbhost
