#include "tools/render/render.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "tools/console.h"
#include "tools/failure.h"
#include "tools/progress.h"
#include "tools/render/announce.h"
#include "tools/render/execute.h"
#include "tools/text.h"

namespace sbhost {

namespace {

// A batch's child tells its parent how far it has come, a line of frames
// done at a time, a few times a second at most.
class ProgressChannel {
 public:
  ProgressChannel(int fd, std::int64_t total) : fd_(fd) { say(fmt::format("total {}\n", total)); }
  void update(std::int64_t done) {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ >= std::chrono::milliseconds(50)) {
      last_ = now;
      say(fmt::format("done {}\n", done));
    }
  }

 private:
  void say(const std::string& line) const {
    // A parent that has gone away only loses the bar.
    [[maybe_unused]] const ssize_t wrote = write(fd_, line.data(), line.size());
  }
  int fd_;
  std::chrono::steady_clock::time_point last_{};
};

void announce(const RenderPlan& plan) {
  fmt::print(out(), "{}", plan_text(plan, read_shown_values(plan)));
  (void)std::fflush(out());
  if (!plan.channels.note.empty()) {
    fmt::print(stderr, "sbhost: channels: {}\n", plan.channels.note);
  }
}

void print_dry_run(const RenderPlan& plan, bool json) {
  const ShownValues shown = read_shown_values(plan);
  if (json) {
    fmt::print(out(), "{}", json_document(plan_json(plan, shown)));
    return;
  }
  fmt::print(out(), "{}", plan_text(plan, shown));
  if (!plan.channels.note.empty()) {
    fmt::print(out(), "channels {}\n", plan.channels.note);
  }
  for (const std::string& warning : plan.automation.warnings) {
    fmt::print(out(), "warning  {}\n", warning);
  }
}

void report_end(const RenderPlan& plan, const Source& source, const RenderReport& report, double elapsed, bool quiet) {
  if (source.is_file() && report.read_frames < plan.input.frames) {
    fmt::print(stderr, "sbhost: warning: {} ended after {}; its header states {}\n", source.name(),
               plural(report.read_frames, "frame"), plan.input.frames);
  }
  if (report.clipped > 0) {
    fmt::print(stderr, "sbhost: warning: {} beyond full scale clipped in {}\n", plural(report.clipped, "sample"),
               plan.output.string());
  }
  if (!quiet) {
    const double seconds = static_cast<double>(report.written) / plan.input.rate;
    fmt::print(out(), "done     {} frames, {:.3f} s of audio in {:.3f} s: {:.1f}x realtime\n", report.written, seconds,
               elapsed, elapsed > 0.0 ? seconds / elapsed : 0.0);
  }
}

int render_one(const RenderOptions& options, const std::optional<std::string>& input, const std::string& output) {
  const RenderRequest request = parse_request(options, input, output);
  Source source(request.input);
  const InputDescription described = source.describe();
  const RenderPlan plan =
      make_plan(request, described, describe(request.plugin, static_cast<float>(described.rate), request.block));
  if (options.dry_run) {
    print_dry_run(plan, options.json);
    return STATUS_OK;
  }
  // From before the temporary file exists until it is linked or removed.
  const InterruptGuard guard;
  OutputFile file(plan.output, plan.output_format, plan.channels.outputs, plan.input.rate);
  const bool quiet = options.quiet || options.progress_fd >= 0;
  if (!quiet) {
    announce(plan);
  }
  for (const std::string& warning : plan.automation.warnings) {
    fmt::print(stderr, "sbhost: warning: {}\n", warning);
  }
  const std::int64_t total = plan.input.frames + plan.silence_frames();
  Progress progress(total, plan.input.rate, quiet);
  std::optional<ProgressChannel> channel;
  if (options.progress_fd >= 0) {
    channel.emplace(options.progress_fd, total);
  }
  const RenderReport report = execute(plan, source, file, [&](std::int64_t done) {
    progress.update(done);
    if (channel) {
      channel->update(done);
    }
  });
  progress.finish();
  report_end(plan, source, report, progress.elapsed(), quiet);
  return STATUS_OK;
}

}  // namespace

int run_render(const RenderOptions& options) {
  if (options.output.empty()) {
    throw Failure("render needs -o OUT, or --output-dir DIR for a batch");
  }
  const std::optional<std::string> input =
      options.inputs.empty() ? std::nullopt : std::optional<std::string>(options.inputs.front());
  return render_one(options, input, options.output);
}

}  // namespace sbhost
