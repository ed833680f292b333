#include "tools/render/batch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "tools/common/child.h"
#include "tools/common/console.h"
#include "tools/common/failure.h"
#include "tools/common/formats.h"
#include "tools/common/interrupt.h"
#include "tools/common/number.h"
#include "tools/common/plugin_path.h"
#include "tools/common/process_io.h"
#include "tools/common/progress.h"
#include "tools/common/safe_output.h"
#include "tools/common/text.h"
#include "tools/render/execute.h"
#include "tools/render/progress_channel.h"
#include "tools/render/render.h"

namespace sbhost {

namespace {

namespace fs = std::filesystem;

constexpr int MAX_JOBS = 1024;
// Where a child finds its progress channel.
constexpr int CHILD_PROGRESS_FD = 3;

int job_count(const std::string& text) {
  if (text.empty()) {
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1U, static_cast<unsigned>(MAX_JOBS)));
  }
  const std::optional<int> jobs = parse_number<int>(text, 1, MAX_JOBS);
  if (!jobs) {
    throw Failure(fmt::format("-j \"{}\" is not a whole number from 1 to {}", text, MAX_JOBS));
  }
  return *jobs;
}

fs::path batch_folder(const RenderOptions& options) {
  if (!options.output.empty() && !options.output_dir.empty()) {
    throw Failure("give the batch's folder once: -o DIR/ or --output-dir DIR");
  }
  fs::path folder = options.output_dir.empty() ? fs::path(options.output) : fs::path(options.output_dir);
  std::error_code error;
  if (!fs::exists(folder, error)) {
    // A dry run may come before the mkdir: it only shows the plan.
    if (options.dry_run) {
      return folder;
    }
    throw Failure(fmt::format("cannot write the batch into {}: it does not exist (mkdir -p {} makes it)",
                              folder.string(), folder.string()));
  }
  if (!fs::is_directory(folder, error)) {
    throw Failure("cannot write the batch into " + folder.string() + ": not a folder");
  }
  // Said once, before any render, rather than once for every file.
  if (!options.dry_run && faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    throw Failure(
        fmt::format("cannot write the batch into {}: {}; nothing rendered", folder.string(), std::strerror(errno)));
  }
  return folder;
}

// One child: a render of one file.
struct Child {
  std::size_t job = 0;
  pid_t pid = -1;
  int errors = -1;    // its standard error
  int progress = -1;  // its progress channel
  std::string error_text;
  std::string progress_text;
  ChildProgress frames;
  std::chrono::steady_clock::time_point started{};
  bool timed_out = false;
  int terms_sent = 0;  // at the time limit
};

// A child that could not be started, for want of descriptors or processes
// when `error` is EMFILE, ENFILE or EAGAIN.
struct StartFailure {
  int error;
};

// A line a child said of its file: "warning", "note" or "channels", and
// the text.
struct Said {
  std::string kind;
  std::string text;
};

struct Outcome {
  bool ok = false;
  std::string reason;  // why not
  double seconds = 0.0;
  std::vector<Said> said;  // told once the batch is done, alike lines together
};

void close_fd(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

// In the child: its standard error and progress channel where it expects
// them, then sbhost itself on the one job.
[[noreturn]] void exec_job(const std::vector<std::string>& arguments, int null, int errors, int progress) {
  // A group of its own, ended with everything the plug-in started in it.
  setpgid(0, 0);
  if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0 || dup2(errors, STDERR_FILENO) < 0 ||
      dup2(progress, CHILD_PROGRESS_FD) < 0) {
    write_all(errors, std::string("sbhost: error: cannot start the render: ") + std::strerror(errno) + "\n");
    _exit(127);
  }
  std::vector<std::string> words{"sbhost"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  execv("/proc/self/exe", argv.data());
  write_all(STDERR_FILENO, std::string("sbhost: error: cannot start the render: ") + std::strerror(errno) + "\n");
  _exit(127);
}

// Opened once, in the parent: a child short of descriptors still gets it.
int null_device() {
  static const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  return null;
}

Child start_child(const RenderOptions& options, const std::vector<BatchJob>& jobs, std::size_t job) {
  int errors[2] = {-1, -1};
  int progress[2] = {-1, -1};
  if (pipe2(errors, O_CLOEXEC) != 0 || pipe2(progress, O_CLOEXEC) != 0) {
    const int error = errno;
    for (int& fd : {std::ref(errors[0]), std::ref(errors[1]), std::ref(progress[0]), std::ref(progress[1])}) {
      close_fd(fd);
    }
    throw StartFailure{error};
  }
  const std::vector<std::string> arguments = job_arguments(options, jobs[job], CHILD_PROGRESS_FD);
  (void)std::fflush(out());
  (void)std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    exec_job(arguments, null_device(), errors[1], progress[1]);
  }
  if (pid > 0) {
    setpgid(pid, pid);  // here too, whichever of the two runs first
    add_group_to_end(pid);
  }
  close(errors[1]);
  close(progress[1]);
  // Read only when poll says so; never wait on one child while another ends.
  fcntl(errors[0], F_SETFL, O_NONBLOCK);
  fcntl(progress[0], F_SETFL, O_NONBLOCK);
  if (pid < 0) {
    const int error = errno;
    close(errors[0]);
    close(progress[0]);
    throw StartFailure{error};
  }
  Child child;
  child.started = std::chrono::steady_clock::now();
  child.job = job;
  child.pid = pid;
  child.errors = errors[0];
  child.progress = progress[0];
  return child;
}

// What is kept of a child's standard error: its last lines, enough for the
// error that ends it and what led to it, however much a plug-in prints.
constexpr std::size_t KEPT_ERROR_BYTES = std::size_t{64} * 1024;

// Whatever is ready on `fd`, appended, keeping only the last `keep` bytes
// from a line's start; false once the writer has closed it (or the read
// fails, which ends it as well).
bool drain(int& fd, std::string& text, std::size_t keep = std::string::npos) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      return true;
    }
    if (got <= 0) {
      close_fd(fd);
      return false;
    }
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > keep) {
      const std::size_t cut = text.find('\n', text.size() - keep);
      text.erase(0, cut == std::string::npos ? text.size() - keep : cut + 1);
    }
  }
}

// The signals that end a render as an interruption, not a crash.
bool is_interruption(int signal) {
  return signal == SIGINT || signal == SIGTERM || signal == SIGHUP || signal == SIGPIPE || signal == SIGQUIT;
}

std::optional<Said> said_line(std::string_view line) {
  for (const char* kind : {"warning", "note", "channels"}) {
    const std::string prefix = fmt::format("sbhost: {}: ", kind);
    if (line.rfind(prefix, 0) == 0) {
      return Said{kind, std::string(line.substr(prefix.size()))};
    }
  }
  return std::nullopt;
}

// A line said of one file, cut into what every file's line of its kind has
// in common and the places that differ from file to file: numbers (counts,
// lengths) and the file's own names.
struct Shape {
  std::string key;                    // the kind and the common text
  std::vector<std::string> literals;  // one more than the places
  std::vector<std::string> places;
};

Shape shape_of(const Said& said, const BatchJob& job) {
  Shape shape{said.kind + ":", {""}, {}};
  const std::string& text = said.text;
  const std::string output = job.output.string();
  const auto place = [&shape](std::string value, char what) {
    shape.places.push_back(std::move(value));
    shape.literals.emplace_back();
    shape.key += what;
  };
  for (std::size_t at = 0; at < text.size();) {
    const auto is_digit = [&text](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    if (text.compare(at, job.input.size(), job.input) == 0) {
      place(job.input, '\x01');
      at += job.input.size();
    } else if (text.compare(at, output.size(), output) == 0) {
      place(output, '\x02');
      at += output.size();
    } else if (is_digit(at)) {
      std::size_t end = at;
      while (is_digit(end) || (text[end] == '.' && is_digit(end + 1))) {
        ++end;
      }
      place(text.substr(at, end - at), '\x03');
      at = end;
    } else {
      shape.literals.back() += text[at];
      shape.key += text[at];
      ++at;
    }
  }
  return shape;
}

// The child's own lines, named after its file; its error, if it gave one,
// is the reason it failed.
Outcome finish_child(Child& child, const BatchJob& job, int status) {
  Outcome outcome;
  const std::string error_prefix = "sbhost: error: ";
  for (const std::string_view line : split(child.error_text, '\n')) {
    const std::optional<Said> said = said_line(line);
    if (line.rfind(error_prefix, 0) == 0) {
      outcome.reason = std::string(line.substr(error_prefix.size()));
    } else if (line.rfind("sbhost: interrupted by ", 0) == 0) {
      // Said once, in the batch's own line for the file.
    } else if (said) {
      outcome.said.push_back(*said);
    } else if (line.rfind("sbhost: ", 0) == 0) {
      print_err("sbhost: {}: {}\n", job.input, line.substr(8));
    } else if (!line.empty()) {
      print_err("{}\n", line);
    }
  }
  if (child.timed_out) {
    outcome.reason = "took longer than the --timeout; nothing written";
  } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ && !outcome.reason.empty()) {
    // The file-size limit: the render said which write failed, and why.
  } else if (WIFSIGNALED(status) && is_interruption(WTERMSIG(status))) {
    outcome.reason = "interrupted (" + signal_text(WTERMSIG(status)) + "); nothing written";
  } else if (WIFSIGNALED(status)) {
    outcome.reason = "crashed (" + signal_text(WTERMSIG(status)) + ")";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    if (outcome.reason.empty()) {
      outcome.reason = fmt::format("exited with status {}", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
  } else {
    outcome.ok = true;
    outcome.reason.clear();
    outcome.seconds = child.frames.rate > 0 ? static_cast<double>(child.frames.total) / child.frames.rate : 0.0;
  }
  return outcome;
}

}  // namespace

std::vector<BatchJob> batch_jobs(const RenderOptions& options) {
  if (options.inputs.empty()) {
    throw Failure("a batch needs its input files: -i IN, once for each");
  }
  const fs::path folder = batch_folder(options);
  const std::string extension = "." + options.output_type;
  if (!is_output_extension(extension)) {
    throw Failure(fmt::format("--output-type \"{}\" is not wav, flac, aif or aiff", options.output_type));
  }
  std::vector<BatchJob> jobs;
  std::map<std::string, std::string> taken;  // output name, folded, to its input
  for (const std::string& input : options.inputs) {
    const fs::path output = folder / (fs::path(input).stem().string() + extension);
    const auto [at, fresh] = taken.emplace(fold_ascii(output.filename().string()), input);
    if (!fresh) {
      throw Failure(fmt::format("-i {} and -i {} would both be rendered to {}; render them in two batches", at->second,
                                input, output.string()));
    }
    jobs.push_back({input, output});
  }
  // One job's output may be another's input, by a link already in the
  // folder: the batch would replace that input before rendering it.
  std::vector<std::pair<FileId, std::string>> read;
  for (const std::string& input : options.inputs) {
    if (const std::optional<FileId> id = file_id(input)) {
      read.emplace_back(*id, "the input " + input);
    }
  }
  const std::string plugin = (options.plugin.empty() ? default_plugin_path() : find_plugin(options.plugin)).string();
  for (const auto& [other, role] : {std::pair{plugin, std::string("the plug-in")},
                                    std::pair{options.automation, "the automation file " + options.automation},
                                    std::pair{options.state, "the state file " + options.state}}) {
    if (const std::optional<FileId> id = other.empty() ? std::nullopt : file_id(other)) {
      read.emplace_back(*id, role);
    }
  }
  for (const BatchJob& job : jobs) {
    const std::optional<FileId> id = file_id(job.output);
    for (const auto& [kept, role] : read) {
      if (id == kept) {
        throw Failure(fmt::format("-i {} would be rendered to {}, which is {}; nothing rendered", job.input,
                                  job.output.string(), role));
      }
    }
  }
  return jobs;
}

std::vector<std::string> job_arguments(const RenderOptions& options, const BatchJob& job, int progress_fd) {
  std::vector<std::string> words{"render", "-q", "-i", job.input, "-o", job.output.string()};
  for (const RenderOptionSpec& spec : render_option_specs()) {
    if (!spec.each_render) {
      continue;
    }
    const std::string name = long_name(spec);
    if (const auto* flag = std::get_if<bool RenderOptions::*>(&spec.field)) {
      if (options.*(*flag)) {
        words.push_back(name);
      }
    } else if (const auto* texts = std::get_if<std::vector<std::string> RenderOptions::*>(&spec.field)) {
      for (const std::string& text : options.*(*texts)) {
        words.insert(words.end(), {name, text});
      }
    } else if (const std::string& text = options.*std::get<std::string RenderOptions::*>(spec.field); !text.empty()) {
      // Left out when empty: the batch has refused an empty value that
      // means anything before starting a render.
      words.insert(words.end(), {name, text});
    }
  }
  words.insert(words.end(), {"--progress-fd", std::to_string(progress_fd)});
  return words;
}

namespace {

// The children of a batch, `jobs` at a time, and what became of each file.
class Batch {
 public:
  Batch(const RenderOptions& options, std::vector<BatchJob> jobs, int parallel, std::optional<double> timeout)
      : options_(options),
        jobs_(std::move(jobs)),
        parallel_(parallel),
        timeout_(timeout),
        outcomes_(jobs_.size()),
        progress_(options.quiet) {}

  void run() {
    bool passed_on = false;
    while (next_ < jobs_.size() || !running_.empty()) {
      if (interrupted() && !passed_on) {
        // A kill meant for the batch is meant for its renders: each cleans
        // up and ends by it. A second one ends them at once, as it does a
        // single render.
        for (const Child& child : running_) {
          kill(-child.pid, interruption());
        }
        passed_on = true;
      }
      start_children();
      if (running_.empty()) {
        break;  // interrupted, or stopped, before the rest began
      }
      wait_for_children();
      show_progress();
    }
    progress_.finish();
    if (strays_ > 0) {
      warn(fmt::format("ended {} that plug-ins left running", plural(strays_, "process", "", "es")));
    }
  }

  [[nodiscard]] int report() const;

 private:
  static bool interrupted() { return interruption() != 0; }

  void start_children();
  void wait_for_children();
  void end_child(Child& child);
  void enforce_time_limit(Child& child);
  void show_progress();

  const RenderOptions& options_;
  std::vector<BatchJob> jobs_;
  int parallel_;
  std::optional<double> timeout_;
  std::vector<std::optional<Outcome>> outcomes_;
  std::vector<Child> running_;
  std::size_t next_ = 0;
  std::string stopped_;  // why the rest was not started
  std::int64_t strays_ = 0;
  Progress progress_;
};

// Descriptors this process may still open. A child starts with a copy of
// them: it needs a few free to start sbhost at all.
std::int64_t free_descriptors() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return INT32_MAX;
  }
  std::int64_t open = 0;
  std::error_code error;
  for (auto it = fs::directory_iterator("/proc/self/fd", error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    ++open;
  }
  return static_cast<std::int64_t>(limit.rlim_cur) - open;
}

void Batch::start_children() {
  // The two pipes of a child, and what starting sbhost in it takes.
  constexpr std::int64_t NEEDED_DESCRIPTORS = 8;
  while (running_.size() < static_cast<std::size_t>(parallel_) && next_ < jobs_.size() && !interrupted() &&
         stopped_.empty()) {
    if (!running_.empty() && free_descriptors() < NEEDED_DESCRIPTORS) {
      return;  // the end of a running render frees what the next one needs
    }
    try {
      running_.push_back(start_child(options_, jobs_, next_));
      ++next_;
    } catch (const StartFailure& failure) {
      const bool short_of = failure.error == EMFILE || failure.error == ENFILE || failure.error == EAGAIN;
      if (short_of && !running_.empty()) {
        return;  // the end of a running render frees what the next one needs
      }
      stopped_ = std::string("not rendered: cannot start a render: ") + std::strerror(failure.error);
    }
  }
}

void Batch::enforce_time_limit(Child& child) {
  if (!timeout_) {
    return;
  }
  using Seconds = std::chrono::duration<double>;
  const double taken = Seconds(std::chrono::steady_clock::now() - child.started).count();
  // Asked to stop, as by Ctrl-C; asked again half a second later, which ends it
  // at once even in a plug-in that never returns; killed if even that fails.
  if (taken >= *timeout_ + 0.5 * child.terms_sent && child.terms_sent < 2) {
    kill(-child.pid, SIGTERM);
    ++child.terms_sent;
    child.timed_out = true;
  } else if (taken >= *timeout_ + 4.0) {
    kill(-child.pid, SIGKILL);
  }
}

void Batch::end_child(Child& child) {
  // What it wrote before it ended, and nothing a helper writes after.
  if (child.errors >= 0) {
    drain(child.errors, child.error_text, KEPT_ERROR_BYTES);
    close_fd(child.errors);
  }
  if (child.progress >= 0) {
    drain(child.progress, child.progress_text);
    read_progress_lines(child.progress_text, child.frames);
    close_fd(child.progress);
  }
  // Whatever the plug-in started: in the child's group, or gone off on its
  // own (setsid) and found again as ours.
  kill(-child.pid, SIGKILL);
  remove_group_to_end(child.pid);
  std::vector<pid_t> known;
  for (const Child& other : running_) {
    known.push_back(other.pid);
  }
  strays_ += end_stray_processes(child.pid, known);
}

void Batch::wait_for_children() {
  std::vector<pollfd> ready;
  for (const Child& child : running_) {
    ready.push_back({child.errors, POLLIN, 0});
    ready.push_back({child.progress, POLLIN, 0});
  }
  if (poll(ready.data(), ready.size(), 20) < 0 && errno != EINTR) {
    throw Failure(std::string("cannot follow the renders: ") + std::strerror(errno));
  }
  // Each child is followed until it exits, not until its pipes close: a
  // helper process that a plug-in started may hold them open for ever.
  for (auto it = running_.begin(); it != running_.end();) {
    Child& child = *it;
    if (child.errors >= 0) {
      drain(child.errors, child.error_text, KEPT_ERROR_BYTES);
    }
    if (child.progress >= 0) {
      drain(child.progress, child.progress_text);
      read_progress_lines(child.progress_text, child.frames);
    }
    int status = 0;
    if (waitpid(child.pid, &status, WNOHANG) != child.pid) {
      enforce_time_limit(child);
      ++it;
      continue;
    }
    end_child(child);
    progress_.finish();
    outcomes_[child.job] = finish_child(child, jobs_[child.job], status);
    it = running_.erase(it);
  }
}

void Batch::show_progress() {
  double files = 0.0;
  std::size_t finished = 0;
  double seconds = 0.0;
  for (const auto& outcome : outcomes_) {
    finished += outcome ? 1 : 0;
    seconds += outcome ? outcome->seconds : 0.0;
  }
  files = static_cast<double>(finished);
  for (const Child& child : running_) {
    const ChildProgress& frames = child.frames;
    files += frames.total > 0 ? static_cast<double>(frames.done) / static_cast<double>(frames.total) : 0.0;
    seconds += frames.rate > 0 ? static_cast<double>(frames.done) / frames.rate : 0.0;
  }
  const std::size_t count = jobs_.size();
  progress_.update(files / static_cast<double>(count),
                   [&] { return fmt::format("{} of {} files, {} of audio", finished, count, clock_text(seconds)); });
}

// One line for each kind of line the children said: a file's own as it
// said it, named after the file; lines alike in many files once, with the
// count, what differs between them shown as "…".
std::size_t tell_said(const std::vector<BatchJob>& jobs, const std::vector<std::optional<Outcome>>& outcomes) {
  struct Group {
    Shape first;
    std::vector<std::optional<std::string>> places;  // empty where the files differ
    std::size_t files = 0;
    std::size_t job = 0;
    std::string text;
  };
  std::vector<Group> groups;
  std::map<std::string, std::size_t> by_key;
  std::size_t warned = 0;
  for (std::size_t job = 0; job < jobs.size(); ++job) {
    if (!outcomes[job]) {
      continue;
    }
    bool any_warning = false;
    std::set<std::string> seen;  // a file's line counts once
    for (const Said& said : outcomes[job]->said) {
      any_warning = any_warning || said.kind == "warning";
      Shape shape = shape_of(said, jobs[job]);
      if (!seen.insert(shape.key).second) {
        continue;
      }
      const auto [at, fresh] = by_key.emplace(shape.key, groups.size());
      if (fresh) {
        Group group{shape, {}, 0, job, said.text};
        group.places.assign(shape.places.begin(), shape.places.end());
        groups.push_back(std::move(group));
      }
      Group& group = groups[at->second];
      for (std::size_t i = 0; i < group.places.size(); ++i) {
        if (group.places[i] && *group.places[i] != shape.places[i]) {
          group.places[i].reset();
        }
      }
      ++group.files;
    }
    warned += any_warning && outcomes[job]->ok ? 1 : 0;
  }
  // Warnings first, as they matter most.
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    const bool a_warns = a.first.key.rfind("warning:", 0) == 0;
    const bool b_warns = b.first.key.rfind("warning:", 0) == 0;
    return a_warns && !b_warns;
  });
  for (const Group& group : groups) {
    const std::string kind = group.first.key.substr(0, group.first.key.find(':'));
    if (group.files == 1) {
      print_err("sbhost: {}: {}: {}\n", jobs[group.job].input, kind, group.text);
      continue;
    }
    std::string text = group.first.literals.front();
    for (std::size_t i = 0; i < group.places.size(); ++i) {
      text += group.places[i].value_or("…") + group.first.literals[i + 1];
    }
    print_err("sbhost: {} ({}): {}\n", kind, plural(static_cast<std::int64_t>(group.files), "file"), text);
  }
  return warned;
}

int Batch::report() const {
  const std::size_t warned = tell_said(jobs_, outcomes_);
  std::size_t failed = 0;
  double seconds = 0.0;
  for (std::size_t job = 0; job < jobs_.size(); ++job) {
    const std::optional<Outcome>& outcome = outcomes_[job];
    if (!outcome) {
      print_err("sbhost: error: {}: {}\n", jobs_[job].input,
                stopped_.empty() ? "not rendered: the batch was interrupted" : stopped_);
    } else if (!outcome->ok) {
      print_err("sbhost: error: {}: {}\n", jobs_[job].input, outcome->reason);
    }
    failed += outcome && outcome->ok ? 0 : 1;
    seconds += outcome ? outcome->seconds : 0.0;
  }
  if (!options_.quiet) {
    const double elapsed = progress_.elapsed();
    print_out("batch    {} rendered, {} failed: {:.3f} s of audio in {:.3f} s, {} at a time: {:.1f}x realtime{}\n",
              plural(static_cast<std::int64_t>(jobs_.size() - failed), "file"), failed, seconds, elapsed, parallel_,
              elapsed > 0.0 ? seconds / elapsed : 0.0,
              warned == 0
                  ? ""
                  : fmt::format("; {} rendered with warnings", plural(static_cast<std::int64_t>(warned), "file")));
  }
  return failed == 0 ? STATUS_OK : STATUS_ERROR;
}

int dry_run(const RenderOptions& options, const std::vector<BatchJob>& jobs) {
  Json plans = Json::array();
  std::string text;
  for (const BatchJob& job : jobs) {
    const RenderPlan plan = plan_render(options, job.input, job.output.string());
    if (options.json) {
      plans.push_back(dry_run_json(plan));
    } else {
      text += text.empty() ? "" : "\n";
      text += dry_run_text(plan);
    }
  }
  print_out("{}", options.json ? json_document(plans) : text);
  return STATUS_OK;
}

}  // namespace

int run_batch(const RenderOptions& options) {
  const std::vector<BatchJob> jobs = batch_jobs(options);
  const int parallel = job_count(options.jobs);
  // Every option is checked once, before any child starts: a mistake in
  // them is one error, not one per file.
  for (const BatchJob& job : jobs) {
    parse_request(options, job.input, job.output.string());
  }
  if (options.dry_run) {
    return dry_run(options, jobs);
  }
  const std::optional<double> timeout =
      options.timeout.empty() ? std::nullopt : std::optional<double>(timeout_option(options.timeout));
  // Processes a plug-in starts and sends off on their own (setsid) become
  // the batch's when their parent ends, to be found and ended.
  become_subreaper();
  const InterruptGuard guard;
  Batch batch(options, jobs, parallel, timeout);
  batch.run();
  const int status = batch.report();
  // After the report: then sbhost ends by the signal, as a single render does.
  stop_if_interrupted("the batch is not complete");
  return status;
}

}  // namespace sbhost
