#include "tools/render/render.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "tools/common/audio_file.h"
#include "tools/common/child.h"
#include "tools/common/console.h"
#include "tools/common/crash_guard.h"
#include "tools/common/early_exit.h"
#include "tools/common/failure.h"
#include "tools/common/interrupt.h"
#include "tools/common/plugin_path.h"
#include "tools/common/progress.h"
#include "tools/common/safe_output.h"
#include "tools/common/text.h"
#include "tools/render/announce.h"
#include "tools/render/batch.h"
#include "tools/render/execute.h"
#include "tools/render/progress_channel.h"
#include "tools/render/source.h"

namespace sbhost {

namespace {

void announce(const RenderPlan& plan) {
  print_out("{}", plan_text(plan, read_shown_values(plan)));
  (void)std::fflush(out());
  if (!plan.channels.note.empty()) {
    print_err("sbhost: channels: {}\n", one_line(plan.channels.note));
  }
}

void report_end(const RenderPlan& plan, const Source& source, const RenderReport& report, double elapsed, bool quiet) {
  if (source.is_file() && report.read_frames < plan.input.frames) {
    warn(fmt::format("{} ended after {}; its header states {}", source.name(), plural(report.read_frames, "frame"),
                     plan.input.frames));
  }
  if (report.non_finite > 0) {
    warn(fmt::format("{} not finite (NaN or infinity) written {} in {}", plural(report.non_finite, "sample"),
                     plan.clips ? "as 0" : "as they are", plan.output.string()));
  }
  if (report.clipped > 0) {
    warn(fmt::format("{} beyond full scale clipped in {}", plural(report.clipped, "sample"), plan.output.string()));
  }
  if (!quiet) {
    const double seconds = static_cast<double>(report.written) / plan.input.rate;
    // The time the user waited: loading the plug-in, the pre-roll, reading,
    // the render and writing the file to the disk.
    print_out("done     {} frames, {:.3f} s of audio in {:.3f} s, start to finish: {:.1f}x realtime\n", report.written,
              seconds, elapsed, elapsed > 0.0 ? seconds / elapsed : 0.0);
  }
}

RenderReport render_with_progress(const RenderPlan& plan, Source& source, OutputFile& file, bool quiet,
                                  int progress_fd) {
  // The pre-roll counts: a pre-roll of minutes is a wait like any other.
  const std::int64_t total = plan.preroll_frames + plan.input.frames + plan.silence_frames();
  const double rate = plan.input.rate;
  Progress progress(quiet);
  std::optional<ProgressChannel> channel;
  if (progress_fd >= 0) {
    channel.emplace(progress_fd, total, plan.input.rate);
  }
  const RenderReport report = execute(plan, source, file, [&](std::int64_t done, const char* stage) {
    if (total > 0) {
      progress.update(static_cast<double>(done) / static_cast<double>(total), [&] {
        return (stage != nullptr ? std::string(stage) + "  " : std::string()) +
               clock_text(static_cast<double>(done) / rate) + " of " + clock_text(static_cast<double>(total) / rate);
      });
    }
    if (channel) {
      channel->update(done);
    }
  });
  progress.finish();
  return report;
}

// A batch's child gets a pipe to its parent; anything else (a file, the
// terminal, a number nothing is open on, which the output could take next)
// would get the progress lines in the middle of its data.
void check_progress_fd(int fd) {
  struct stat info {};
  if (fd >= 0 && (fd <= STDERR_FILENO || fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode))) {
    throw Failure(fmt::format("--progress-fd {} is not a pipe; it is for a batch's renders only", fd));
  }
}

// The files the output must not be: the plug-in, the input, the moves,
// the state.
std::vector<KeptFile> kept_files(const RenderOptions& options, const RenderRequest& request) {
  std::vector<KeptFile> kept{
      {request.plugin.empty() ? default_plugin_path() : find_plugin(request.plugin), "the plug-in"}};
  if (request.input) {
    kept.push_back({*request.input, "the input " + *request.input});
  }
  if (!options.automation.empty()) {
    kept.push_back({options.automation, "the automation file " + options.automation});
  }
  if (!options.state.empty()) {
    kept.push_back({options.state, "the state file " + options.state});
  }
  return kept;
}

int render_one(const RenderOptions& options, const std::optional<std::string>& input, const std::string& output) {
  // The user waits from here: loading the plug-in and the pre-roll count.
  const auto started = std::chrono::steady_clock::now();
  set_early_exit_consequence("; nothing written");
  const RenderRequest request = parse_request(options, input, output);
  check_progress_fd(options.progress_fd);
  // A batch's child is judged by its parent, which tells of its crash.
  std::optional<CrashGuard> crash_guard;
  if (options.progress_fd < 0) {
    crash_guard.emplace("; nothing written");
  }
  // Every file is open before the plug-in's code runs: one that changes the
  // working folder cannot change what is read or replaced.
  Source source(request.input);
  if (options.dry_run) {
    crash_stage("reading the plug-in");
    const RenderPlan plan = plan_render(request, source);
    put_out(options.json ? json_document(dry_run_json(plan)) : dry_run_text(plan));
    return STATUS_OK;
  }
  // From before the temporary file exists until it is linked or removed.
  const InterruptGuard guard;
  // A batch's child is timed by its parent.
  std::optional<Deadline> deadline;
  if (!options.timeout.empty()) {
    deadline.emplace(timeout_option(options.timeout),
                     "the render took longer than --timeout " + options.timeout + " s; nothing written");
  }
  auto target = std::make_unique<SafeOutput>(request.output, kept_files(options, request));
  crash_stage("reading the plug-in");
  const RenderPlan plan = plan_render(request, source);
  // A Ctrl-C while the plug-in was loaded.
  stop_if_interrupted("nothing written");
  OutputFile file(std::move(target), plan.output, plan.output_format, plan.channels.outputs, plan.input.rate);
  // A batch's child leaves the telling to its parent.
  const bool quiet = options.quiet || options.progress_fd >= 0;
  if (!quiet) {
    crash_stage("reading the plug-in's parameter texts");
    announce(plan);
  } else if (options.progress_fd >= 0 && !plan.channels.note.empty()) {
    // The batch tells it once for all the files it holds for.
    print_err("sbhost: channels: {}\n", one_line(plan.channels.note));
  }
  for (const std::string& warning : plan.automation.warnings) {
    warn(warning);
  }
  for (const std::string& text : plan.notes) {
    note(text);
  }
  const RenderReport report = render_with_progress(plan, source, file, quiet, options.progress_fd);
  report_end(plan, source, report, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
             quiet);
  return STATUS_OK;
}

}  // namespace

RenderPlan plan_render(const RenderRequest& request, const Source& source) {
  // Before anything is loaded: what the output replaces must be a file.
  (void)output_destination(request.output);
  const InputDescription described = source.describe();
  RenderPlan plan =
      make_plan(request, described, describe(request.plugin, static_cast<float>(described.rate), request.block));
  std::vector<std::string> settings;
  for (const SettingRequest& setting : request.settings) {
    settings.push_back(setting.text);
  }
  for (std::string& warning : range_warnings(plan, settings)) {
    plan.automation.warnings.push_back(std::move(warning));
  }
  return plan;
}

RenderPlan plan_render(const RenderOptions& options, const std::optional<std::string>& input,
                       const std::string& output) {
  const RenderRequest request = parse_request(options, input, output);
  const Source source(request.input);
  return plan_render(request, source);
}

std::string dry_run_text(const RenderPlan& plan) {
  std::string text = plan_text(plan, read_shown_values(plan));
  if (!plan.channels.note.empty()) {
    text += fmt::format("channels {}\n", plan.channels.note);
  }
  for (const std::string& warning : plan.automation.warnings) {
    text += fmt::format("warning  {}\n", warning);
  }
  for (const std::string& note : plan.notes) {
    text += fmt::format("note     {}\n", note);
  }
  return text;
}

Json dry_run_json(const RenderPlan& plan) { return plan_json(plan, read_shown_values(plan)); }

namespace {

// The inputs with each folder among them replaced by its audio files: a
// batch's. A single render's output is one file: a folder there is refused.
RenderOptions with_folders_opened(const RenderOptions& given) {
  RenderOptions options = given;
  options.inputs.clear();
  for (const std::string& input : given.inputs) {
    std::error_code error;
    if (!input.empty() && std::filesystem::is_directory(input, error)) {
      if (!is_batch(given)) {
        throw Failure(input + " is a directory, not an audio file; render the files in it with -o DIR/ or " +
                      "--output-dir DIR");
      }
      const std::vector<std::string> files = audio_files_in(input);
      note(
          fmt::format("-i {}: {} in name order", input, plural(static_cast<std::int64_t>(files.size()), "audio file")));
      options.inputs.insert(options.inputs.end(), files.begin(), files.end());
    } else {
      options.inputs.push_back(input);
    }
  }
  return options;
}

}  // namespace

int run_render(const RenderOptions& options) {
  // A batch's child is given files only.
  const RenderOptions opened = options.progress_fd >= 0 ? options : with_folders_opened(options);
  if (is_batch(opened)) {
    return run_batch(opened);
  }
  if (opened.output.empty()) {
    throw Failure("render needs -o OUT, or --output-dir DIR for a batch");
  }
  const std::optional<std::string> input =
      opened.inputs.empty() ? std::nullopt : std::optional<std::string>(opened.inputs.front());
  return render_one(opened, input, opened.output);
}

}  // namespace sbhost
