#include "tools/render/execute.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "host/plugin_host.h"
#include "tools/common/crash_guard.h"
#include "tools/common/failure.h"
#include "tools/common/interrupt.h"
#include "tools/common/plugin_path.h"

namespace sbhost {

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

// One render: the instance, its buffers, and how far it has gone.
class Renderer {
 public:
  Renderer(const RenderPlan& plan, Source& input, OutputFile& output)
      : plan_(plan),
        input_(input),
        output_(output),
        effect_(load_plugin(plan.plugin.path)),
        schedule_(plan.automation, plan.input.frames + plan.silence_frames()),
        in_channels_(static_cast<std::size_t>(plan.channels.file_channels)),
        out_channels_(static_cast<std::size_t>(plan.channels.outputs)),
        interleaved_(static_cast<std::size_t>(plan.block) * std::max(in_channels_, out_channels_)),
        inputs_(std::max<std::size_t>(plan.channels.input_source.size(), 2), static_cast<std::size_t>(plan.block)),
        outputs_(std::max<std::size_t>(out_channels_, 2), static_cast<std::size_t>(plan.block)),
        silence_left_(plan.silence_frames()),
        skip_left_(plan.compensation_frames) {}

  void start() {
    if (plan_.program) {
      effect_.set_program(*plan_.program);
    }
    for (const ParamSetting& setting : plan_.settings) {
      effect_.set_param(setting.index, setting.value);
    }
    effect_.start(static_cast<float>(plan_.input.rate), plan_.block);
    // The moves' first values, before any frame is processed.
    while (schedule_.next_frame() == 0) {
      for (const Send& due : schedule_.take()) {
        send(due);
      }
    }
  }

  // As a host that ran the effect before the first frame it keeps, such as
  // an export's pre-roll: the carrier's phase counts these frames too. They
  // run at the moves' first values.
  void preroll(const ProgressFn& progress) {
    inputs_.clear();
    for (std::int64_t left = plan_.preroll_frames; left > 0; left -= plan_.block) {
      stop_if_interrupted("nothing written");
      if (plan_.adding) {
        outputs_.clear();
      }
      const std::int64_t count = std::min<std::int64_t>(left, plan_.block);
      process(0, static_cast<std::int32_t>(count));
      // A pre-roll of minutes is a wait like any other.
      progress(plan_.preroll_frames - left + count, "preroll");
    }
  }

  // One block read, processed and written; false once nothing is left.
  bool next_block() {
    stop_if_interrupted("nothing written");
    const std::int64_t got = read_block();
    const std::int64_t quiet_frames = std::min<std::int64_t>(plan_.block - got, input_ended_ ? silence_left_ : 0);
    silence_left_ -= quiet_frames;
    const std::int64_t count = got + quiet_frames;
    if (count == 0) {
      return false;
    }
    if (plan_.adding) {
      outputs_.clear();
    }
    // The block goes in pieces, cut where an automated value changes.
    for_each_piece(
        schedule_, processed_, static_cast<std::int32_t>(count), [this](const Send& due) { send(due); },
        [this](std::int32_t offset, std::int32_t frames) { process(offset, frames); });
    processed_ += count;
    write_block(count);
    return true;
  }

  RenderReport finish() {
    effect_.stop();
    output_.commit(report_.written);
    return report_;
  }

  [[nodiscard]] std::int64_t processed() const { return processed_; }

 private:
  void send(const Send& due) {
    if (due.kind == Send::Kind::PROGRAM) {
      effect_.set_program(due.index);
    } else {
      effect_.set_param(due.index, due.value);
    }
  }

  // One piece of a block through the entry the plan names, from the input
  // buffers to the output buffers, at `offset` in them.
  void process(std::int32_t offset, std::int32_t count) {
    const auto at = static_cast<std::size_t>(offset);
    if (plan_.adding) {
      effect_.process_add(inputs_.pointers(at), outputs_.pointers(at), count);
    } else {
      effect_.process_replace(inputs_.pointers(at), outputs_.pointers(at), count);
    }
  }

  // The input's next frames into the plug-in's input buffers, silence after
  // them; answers how many came from the input.
  std::int64_t read_block() {
    std::int64_t got = 0;
    if (!input_ended_) {
      got = input_.read(interleaved_.data(), plan_.block);
      report_.read_frames += got;
      input_ended_ = got < plan_.block;
    }
    const auto from_file = static_cast<std::size_t>(got);
    for (std::size_t input = 0; input < plan_.channels.input_source.size(); ++input) {
      const int channel = plan_.channels.input_source[input];
      std::vector<float>& buffer = inputs_[input];
      for (std::size_t i = 0; i < from_file; ++i) {
        buffer[i] =
            channel == ChannelMap::SILENCE ? 0.0F : interleaved_[i * in_channels_ + static_cast<std::size_t>(channel)];
      }
      std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(from_file), buffer.end(), 0.0F);
    }
    return got;
  }

  void write_block(std::int64_t count) {
    // The first frames of a delaying plug-in are its delay, not the input.
    const std::int64_t skipped = std::min(skip_left_, count);
    skip_left_ -= skipped;
    const auto first = static_cast<std::size_t>(skipped);
    const auto kept = static_cast<std::size_t>(count - skipped);
    for (std::size_t i = 0; i < kept; ++i) {
      for (std::size_t c = 0; c < out_channels_; ++c) {
        float sample = outputs_[c][first + i];
        if (!std::isfinite(sample)) {
          // An integer has no NaN: libsndfile would make one a full-scale
          // click, or fail the FLAC encoder. Silence instead, counted.
          ++report_.non_finite;
          sample = plan_.clips ? 0.0F : sample;
        }
        report_.clipped += plan_.clips && std::fabs(sample) > 1.0F ? 1 : 0;
        interleaved_[i * out_channels_ + c] = sample;
      }
    }
    output_.write(interleaved_.data(), static_cast<std::int64_t>(kept));
    report_.written += static_cast<std::int64_t>(kept);
  }

  const RenderPlan& plan_;
  Source& input_;
  OutputFile& output_;
  host::Effect effect_;
  Schedule schedule_;
  std::size_t in_channels_;
  std::size_t out_channels_;
  std::vector<float> interleaved_;
  Buffers inputs_;
  Buffers outputs_;
  bool input_ended_ = false;
  std::int64_t silence_left_;
  std::int64_t skip_left_;
  std::int64_t processed_ = 0;
  RenderReport report_;
};

}  // namespace

RenderReport execute(const RenderPlan& plan, Source& input, OutputFile& output, const ProgressFn& progress) {
  crash_stage("loading the plug-in");
  Renderer renderer(plan, input, output);
  crash_stage("switching the plug-in on");
  renderer.start();
  crash_stage("processing");
  renderer.preroll(progress);
  while (renderer.next_block()) {
    progress(plan.preroll_frames + renderer.processed(), nullptr);
  }
  crash_stage("switching the plug-in off");
  const RenderReport report = renderer.finish();
  // The output is in place by now: a crash here loses nothing of it.
  crash_stage("closing the plug-in");
  return report;
}

}  // namespace sbhost
