#include "tools/render/execute.h"

#include <algorithm>
#include <vector>

#include "host/plugin_host.h"
#include "tools/common/crash_guard.h"
#include "tools/common/failure.h"
#include "tools/common/interrupt.h"
#include "tools/common/plugin_path.h"
#include "tools/common/state_load.h"
#include "tools/render/sample_loops.h"

namespace sbhost {

namespace {

// Frames read from the input and written to the output at a time, whatever
// the block: few system calls, and memory bounded by the chunk, not the file.
constexpr std::int64_t CHUNK_FRAMES = 32768;
// Progress is told after every so many blocks, and after the last: often
// enough for a bar even through a slow plug-in, seldom enough to cost
// nothing in blocks of a few frames.
constexpr std::int64_t PROGRESS_BLOCKS = 16;

// The plug-in's buffers, one per channel, and the pointer arrays it gets.
class Buffers {
 public:
  Buffers(std::size_t channels, std::size_t frames) : samples_(channels, std::vector<float>(frames)) {
    for (auto& channel : samples_) {
      pointers_.push_back(channel.data());
    }
  }
  // The channels from frame `offset` on.
  float** pointers(std::size_t offset) {
    for (std::size_t c = 0; c < samples_.size(); ++c) {
      pointers_[c] = samples_[c].data() + offset;
    }
    return pointers_.data();
  }
  // The first `channels` channels, silent from frame `from` on.
  void clear(std::size_t channels, std::size_t from = 0) {
    for (std::size_t c = 0; c < channels; ++c) {
      std::fill(samples_[c].begin() + static_cast<std::ptrdiff_t>(from), samples_[c].end(), 0.0F);
    }
  }
  void clear() { clear(samples_.size()); }

 private:
  std::vector<std::vector<float>> samples_;
  std::vector<float*> pointers_;
};

// The frames of a whole number of blocks, at least a chunk's.
std::int64_t chunk_frames(std::int32_t block) { return (CHUNK_FRAMES + block - 1) / block * block; }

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
        chunk_frames_(chunk_frames(plan.block)),
        input_chunk_(static_cast<std::size_t>(chunk_frames_) * in_channels_),
        output_chunk_(static_cast<std::size_t>(chunk_frames_) * out_channels_),
        inputs_(std::max<std::size_t>(plan.channels.input_source.size(), 2), static_cast<std::size_t>(plan.block)),
        outputs_(std::max<std::size_t>(out_channels_, 2), static_cast<std::size_t>(plan.block)),
        silence_left_(plan.silence_frames()),
        skip_left_(plan.compensation_frames) {}

  void start() {
    if (plan_.state) {
      load_state(effect_, *plan_.state);
    }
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
    std::int64_t blocks = 0;
    for (std::int64_t left = plan_.preroll_frames; left > 0; left -= plan_.block) {
      stop_if_interrupted("nothing written");
      if (plan_.adding) {
        outputs_.clear();
      }
      const std::int64_t count = std::min<std::int64_t>(left, plan_.block);
      process(0, static_cast<std::int32_t>(count));
      // A pre-roll of minutes is a wait like any other.
      if (++blocks % PROGRESS_BLOCKS == 0 || count == left) {
        progress(plan_.preroll_frames - left + count, "preroll");
      }
    }
  }

  // One block read, processed and written; false once nothing is left.
  bool next_block() {
    stop_if_interrupted("nothing written");
    const std::int64_t wanted = block_frames();
    const std::int64_t got = read_block(wanted);
    const std::int64_t quiet_frames = std::min<std::int64_t>(wanted - got, input_ended_ ? silence_left_ : 0);
    silence_left_ -= quiet_frames;
    const std::int64_t count = got + quiet_frames;
    if (count == 0) {
      return false;
    }
    if (plan_.adding) {
      outputs_.clear();
    }
    // The block goes in pieces, cut where an automated value changes. Only
    // the last block can come short of `wanted`; it is processed whole,
    // silent past the end and that output dropped, as a host's last cycle
    // is: some plug-ins' last frames differ with the length of the call.
    for_each_piece(
        schedule_, processed_, static_cast<std::int32_t>(wanted), [this](const Send& due) { send(due); },
        [this](std::int32_t offset, std::int32_t frames) { process(offset, frames); });
    processed_ += count;
    write_block(count);
    return true;
  }

  RenderReport finish() {
    flush();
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

  // A pre-roll that ends inside a block ends a host's cycle early: the rest
  // of that cycle is the input's first block, and the input's blocks go on
  // on the pre-roll's grid, as they do in a host whose cycles ran on.
  [[nodiscard]] std::int64_t block_frames() const {
    const std::int64_t into_block = (plan_.preroll_frames + processed_) % plan_.block;
    return plan_.block - into_block;
  }

  // The input's next `wanted` frames (at most a block) into the plug-in's
  // input buffers, silence after them; answers how many came from the
  // input. The input is read a chunk at a time that ends on the block grid,
  // so a block never spans two chunks.
  std::int64_t read_block(std::int64_t wanted) {
    if (chunk_used_ == chunk_held_ && !input_ended_) {
      const std::int64_t asked = chunk_frames_ - plan_.block + wanted;
      chunk_held_ = input_.read(input_chunk_.data(), asked);
      chunk_used_ = 0;
      report_.read_frames += chunk_held_;
      input_ended_ = chunk_held_ < asked;
    }
    const std::int64_t got = std::min<std::int64_t>(wanted, chunk_held_ - chunk_used_);
    const std::size_t used = plan_.channels.input_source.size();
    deinterleave(input_chunk_.data() + static_cast<std::size_t>(chunk_used_) * in_channels_, in_channels_,
                 plan_.channels.input_source, inputs_.pointers(0), static_cast<std::size_t>(got));
    if (got < plan_.block) {
      inputs_.clear(used, static_cast<std::size_t>(got));
    }
    chunk_used_ += got;
    return got;
  }

  void write_block(std::int64_t count) {
    // The first frames of a delaying plug-in are its delay, not the input.
    const std::int64_t skipped = std::min(skip_left_, count);
    skip_left_ -= skipped;
    const std::int64_t kept = count - skipped;
    if (output_held_ + kept > chunk_frames_) {
      flush();
    }
    const SampleCounts counts = interleave(
        outputs_.pointers(0), out_channels_, static_cast<std::size_t>(skipped), static_cast<std::size_t>(kept),
        plan_.clips, output_chunk_.data() + static_cast<std::size_t>(output_held_) * out_channels_);
    report_.non_finite += counts.non_finite;
    report_.clipped += counts.clipped;
    output_held_ += kept;
  }

  void flush() {
    output_.write(output_chunk_.data(), output_held_);
    report_.written += output_held_;
    output_held_ = 0;
  }

  const RenderPlan& plan_;
  Source& input_;
  OutputFile& output_;
  host::Effect effect_;
  Schedule schedule_;
  std::size_t in_channels_;
  std::size_t out_channels_;
  std::int64_t chunk_frames_;
  std::vector<float> input_chunk_;   // interleaved, as read
  std::int64_t chunk_held_ = 0;      // frames in it
  std::int64_t chunk_used_ = 0;      // frames of it that went to the plug-in
  std::vector<float> output_chunk_;  // interleaved, to be written
  std::int64_t output_held_ = 0;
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
  std::int64_t told = -1;
  for (std::int64_t blocks = 1; renderer.next_block(); ++blocks) {
    if (blocks % PROGRESS_BLOCKS == 0) {
      told = renderer.processed();
      progress(plan.preroll_frames + told, nullptr);
    }
  }
  if (told != renderer.processed()) {
    progress(plan.preroll_frames + renderer.processed(), nullptr);
  }
  crash_stage("switching the plug-in off");
  const RenderReport report = renderer.finish();
  // The output is in place by now: a crash here loses nothing of it.
  crash_stage("closing the plug-in");
  return report;
}

}  // namespace sbhost
