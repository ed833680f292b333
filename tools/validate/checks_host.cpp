// Checks of what a host asks outside the audio: loading, the life of an
// effect, texts, locale, parameters, programs and chunks.
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "tools/common/text.h"
#include "tools/validate/checks.h"
#include "tools/validate/elf_info.h"

#include <gnu/libc-version.h>

namespace sbhost::validate {

namespace {

using Clock = std::chrono::steady_clock;

// Both limits are compared with a strict greater-than in judge_open_time, so exactly 1.0 s passes
// without a word and exactly 5.0 s still only warns.
constexpr double OPEN_WARN_SECONDS = 1.0;
constexpr double OPEN_FAIL_SECONDS = 5.0;
// The room the interface promises a text: 23 characters and a terminator.
constexpr std::size_t TEXT_LIMIT = frame::TEXT_CAPACITY;
// Bounds the loops of check_texts and check_programs that select programs in turn. A plug-in with
// 300 programs has programs 0 to 255 read, while the out-of-range check still works from the full
// 300.
constexpr std::int32_t MAX_PROGRAMS_READ = 256;

// Measured on the steady clock, so a change of the system's time during a slow load cannot stretch
// or shorten the result.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Appended piece by piece: GCC 12 at -O3 takes `"\"" + text + "\""` for an overlapping copy.
std::string quoted(std::string_view text) {
  // The parentheses matter: they pick the constructor taking a count and a character. With braces
  // the 1 would become a character of its own in front of the quote.
  std::string result(1, '"');
  result += as_utf8(text);
  result += '"';
  return result;
}

// Valid UTF-8 without control characters.
bool readable(std::string_view text) {
  // The text counts as valid UTF-8 exactly when as_utf8 hands it back unchanged.
  if (as_utf8(text) != text) {
    return false;
  }
  // Refuses 0x00 to 0x1F and 0x7F, so a tab or a newline makes a text unreadable too. Bytes from
  // 0x80 up pass here because the comparison above has already judged them as parts of longer
  // sequences.
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto code = static_cast<unsigned char>(c);
    return code < 0x20U || code == 0x7FU;
  });
}

// Findings of one kind gathered over many requests: one line with the first
// example and the count.
class Tally {
 public:
  Tally(Verdict verdict, std::string what) : verdict_(verdict), what_(std::move(what)) {}
  // The count goes up on every call but the example is stored on the first alone, so a fault
  // shared by thousands of parameters still yields one short line.
  void add(const std::string& example) {
    if (count_++ == 0) {
      example_ = example;
    }
  }
  // Writes nothing for an empty tally, so a check can report all its tallies without asking first.
  // Three calls of add, the first with "parameter 2", end in "parameter 2 (3 such)"; a single call
  // leaves the bracket out.
  void report(Reporter& reporter) const {
    if (count_ > 0) {
      reporter.finding(verdict_, fmt::format("{}: {}{}", what_, example_,
                                             count_ > 1 ? fmt::format(" ({} such)", count_) : std::string()));
    }
  }
  [[nodiscard]] int count() const { return count_; }

 private:
  Verdict verdict_;
  std::string what_;
  std::string example_;
  int count_ = 0;
};

// Gives the word used in both step lines and findings. An opcode without a case of its own falls
// back to "text".
const char* request_name(std::int32_t opcode) {
  switch (opcode) {
    case frame::OP_GET_PARAM_TITLE:
      return "title";
    case frame::OP_GET_PARAM_UNIT:
      return "unit";
    case frame::OP_GET_PARAM_TEXT:
      return "text";
    case frame::OP_GET_PROGRAM_NAME:
      return "program name";
    default:
      return "text";
  }
}

// Reads the parameters in index order, so the position in the result is the parameter's index. The
// count must not be negative: the cast would turn it into a huge size and reserve would throw.
std::vector<float> param_values(host::Effect& effect, std::int32_t count) {
  std::vector<float> values;
  values.reserve(static_cast<std::size_t>(count));
  for (std::int32_t p = 0; p < count; ++p) {
    values.push_back(effect.get_param(p));
  }
  return values;
}

}  // namespace

// Gives callers one way to process, whichever entry the plug-in has. The adding entry sums into
// what the outputs already hold, so they are zeroed first; otherwise a buffer used for a second
// block would still carry the first one. Each output channel must hold at least `frames` samples.
void process_block(host::Effect& effect, const PluginFacts& facts, float** inputs, float** outputs,
                   std::int32_t frames) {
  if (facts.has_replace) {
    effect.process_replace(inputs, outputs, frames);
    return;
  }
  for (std::int32_t c = 0; c < facts.outputs; ++c) {
    std::fill(outputs[c], outputs[c] + frames, 0.0F);
  }
  effect.process_add(inputs, outputs, frames);
}

namespace {

PluginFacts facts_of(const frame::HostRecord& record) {
  PluginFacts facts;
  facts.inputs = record.input_count;
  facts.outputs = record.output_count;
  facts.params = record.param_count;
  facts.programs = record.program_count;
  facts.flags = record.flags;
  // The replacing entry counts only when the pointer is set and the flag allows it. A plug-in with
  // the pointer but without the flag is driven through its adding entry instead.
  facts.has_replace = record.process_replace_fn != nullptr && (record.flags & frame::FLAG_REPLACING_OK) != 0;
  facts.has_add = record.process_add_fn != nullptr;
  return facts;
}

// Fails the check for each count out of bounds and for a missing entry
// function; answers whether the record can be trusted.
bool record_sane(const frame::HostRecord& record, const PluginFacts& facts, Reporter& reporter) {
  // Cleared by any failure below without stopping, so a record with several bad counts gets a line
  // for each of them in one run.
  bool sane = true;
  const auto count_between = [&](const char* what, std::int32_t value, std::int32_t low, std::int32_t high) {
    if (value < low || value > high) {
      reporter.fail(fmt::format("the record's {} is {}, not within {} to {}", what, value, low, high));
      sane = false;
    }
  };
  // The upper bounds are the ones every subcommand loads with.
  count_between("input count", facts.inputs, 0, host::MAX_CHANNELS);
  // At least one output is required, while zero inputs, parameters or programs are accepted.
  count_between("output count", facts.outputs, 1, host::MAX_CHANNELS);
  count_between("parameter count", facts.params, 0, host::MAX_PARAMS);
  count_between("program count", facts.programs, 0, host::MAX_PROGRAMS);
  // One of the two processing entries is enough. Since has_replace includes the flag, a record
  // whose only processing function is an unflagged replacing one fails here.
  if (record.set_param_fn == nullptr || record.get_param_fn == nullptr || record.dispatch_fn == nullptr ||
      (!facts.has_replace && !facts.has_add)) {
    reporter.fail("the record lacks an entry function");
    sane = false;
  }
  return sane;
}

// The higher limit is tested first so that one opening gives at most one finding: 6 s fails, 3 s
// warns and 0.8 s says nothing.
void judge_open_time(double open_seconds, Reporter& reporter) {
  if (open_seconds > OPEN_FAIL_SECONDS) {
    reporter.fail(
        fmt::format("the entry and the open request took {:.1f} s (limit {} s)", open_seconds, OPEN_FAIL_SECONDS));
  } else if (open_seconds > OPEN_WARN_SECONDS) {
    reporter.warn(fmt::format("the entry and the open request took {:.1f} s", open_seconds));
  }
}

}  // namespace

void check_load(CheckContext& context, Reporter& reporter) {
  reporter.step("loading the library (every symbol resolved at once)");
  const auto load_start = Clock::now();
  try {
    // Kept in the context and not in a local, because check_lifecycle takes the entry function
    // from there to drive a record by hand.
    context.library = host::Library::open(context.plugin);
  } catch (const host::LoadError& e) {
    reporter.fail(e.what());
    return;
  }
  const double load_seconds = seconds_since(load_start);
  reporter.step("calling the entry and opening the effect");
  // A second clock, so that the time spent resolving symbols is not charged to the plug-in's own
  // opening; only this later span is judged against the limits.
  const auto open_start = Clock::now();
  // Held in an optional so that it can be built inside the try block and still be used after it.
  std::optional<host::Effect> effect;
  try {
    effect.emplace(make_effect(context));
  } catch (const host::LoadError& e) {
    reporter.fail(e.what());
    return;
  }
  const double open_seconds = seconds_since(open_start);
  const frame::HostRecord& record = effect->record();
  const PluginFacts facts = facts_of(record);
  const bool sane = record_sane(record, facts, reporter);
  if (!facts.has_replace && facts.has_add) {
    reporter.warn("no replacing entry: the checks process through the adding entry on zeroed outputs");
  }
  judge_open_time(open_seconds, reporter);
  // Counts out of bounds are not passed on, because the checks size buffers and loops by them; a
  // negative parameter count, for instance, would reach the reserve in param_values.
  if (sane) {
    reporter.facts(facts);
  }
  reporter.pass(fmt::format("loads in {:.0f} ms, opens in {:.0f} ms: {} in, {} out, {} parameters, {} programs, {}",
                            load_seconds * 1000.0, open_seconds * 1000.0, facts.inputs, facts.outputs, facts.params,
                            facts.programs, facts.has_replace ? "replacing" : "adding only"));
  reporter.step("closing the effect");
  // Closed here under a step of its own, not left to the end of the scope, so that trouble in
  // closing is told apart from trouble in opening.
  effect->close();
}

// Judges the plug-in by its file's headers alone; no effect is created here.
void check_library(CheckContext& context, Reporter& reporter) {
  reporter.step("reading the library's ELF headers");
  ElfFacts elf;
  try {
    elf = read_elf(context.plugin);
  } catch (const std::exception& e) {
    reporter.fail(e.what());
    return;
  }
  std::vector<std::string> others;
  for (const std::string& name : elf.exports) {
    // The left side is a std::string, so this compares characters and not the addresses of two
    // literals.
    const bool entry = std::any_of(host::ENTRY_NAMES.begin(), host::ENTRY_NAMES.end(),
                                   [&](const char* entry_name) { return name == entry_name; });
    // The linker's own markers are in every library's table.
    const bool linker =
        name == "_init" || name == "_fini" || name == "_edata" || name == "_end" || name == "__bss_start";
    if (!entry && !linker) {
      others.push_back(name);
    }
  }
  if (!others.empty()) {
    // Names at most three symbols but gives the full count: five extra exports print three names
    // followed by an ellipsis, exactly three print without one.
    const std::size_t shown = std::min<std::size_t>(others.size(), 3);
    reporter.warn(fmt::format("exports {} symbol{} besides its entry: {}{}", others.size(),
                              others.size() == 1 ? "" : "s",
                              fmt::join(others.begin(), others.begin() + static_cast<std::ptrdiff_t>(shown), ", "),
                              others.size() > shown ? ", ..." : ""));
  }
  // Asking outright for an executable stack fails the check, while a missing header only warns,
  // since the outcome then depends on the loader.
  if (elf.executable_stack) {
    reporter.fail("asks for an executable stack");
  } else if (!elf.has_stack_header) {
    reporter.warn("has no stack header: older loaders give it an executable stack");
  }
  // These macros are fixed when this tool is compiled, so the comparison is with the C library it
  // was built against, not the one running. Versions go through compare_versions because as plain
  // text "2.9" would sort after "2.34". An empty newest_glibc skips the comparison, and the pass
  // line then shows the build's version.
  const std::string build_glibc = fmt::format("{}.{}", __GLIBC__, __GLIBC_MINOR__);
  if (!elf.newest_glibc.empty() && compare_versions(elf.newest_glibc, build_glibc) > 0) {
    reporter.warn(fmt::format("needs C library {}, newer than this build's {}", elf.newest_glibc, build_glibc));
  }
  reporter.pass(fmt::format("exports only its entry, no executable stack, C library {} or older",
                            elf.newest_glibc.empty() ? build_glibc : elf.newest_glibc));
}

void check_lifecycle(CheckContext& context, Reporter& reporter) {
  const PluginFacts& facts = context.facts;
  // The work grows with strictness: at 5 this opens 10 effects in turn, and the block below
  // switches another one 20 times.
  const int opens = 2 * context.strictness;
  reporter.step(fmt::format("opening and closing {} effects in turn", opens));
  for (int i = 0; i < opens; ++i) {
    host::Effect effect = make_effect(context);
    effect.close();
  }
  {
    host::Effect effect = make_effect(context);
    const int switches = 4 * context.strictness;
    reporter.step(fmt::format("switching on and off {} times", switches));
    Channels in(facts.inputs, 512);
    Channels out(facts.outputs, 512);
    for (int i = 0; i < switches; ++i) {
      effect.start(44100.0F, 512);
      // One round in four processes audio, starting with the first; the other three switch on and
      // off with nothing played in between. The 64 frames are fewer than the 512 announced, since
      // a block may be shorter than the announced size.
      if (i % 4 == 0) {
        process_block(effect, facts, in.pointers(), out.pointers(), 64);
      }
      effect.stop();
    }
    reporter.step("changing the rate and block size while switched off, then playing");
    const std::array<std::pair<float, std::int32_t>, 4> settings{
        {{22050.0F, 64}, {96000.0F, 1024}, {48000.0F, 17}, {44100.0F, 512}}};
    for (const auto& [rate, block] : settings) {
      effect.start(rate, block);
      // The seed is derived the same way on each pass, so all four settings are given the same
      // noise and a finding can be put down to the rate and block size.
      in.fill_noise(check_seed(context.seed, "lifecycle"), 0.5F);
      // The buffers hold 512 frames, so the setting that announces 1024 is still played with 512,
      // while the one of 17 gets exactly 17. The test of the output below uses the same bound, so
      // it looks only at frames that were processed.
      process_block(effect, facts, in.pointers(), out.pointers(), std::min(block, 512));
      if (const auto bad = out.non_finite(std::min(block, 512))) {
        reporter.fail(fmt::format("after a change to {} Hz and {} frames: {}", rate, block, *bad));
      }
    }
    reporter.step("closing while switched off");
    effect.close();
  }
  {
    reporter.step("closing while switched on");
    // Driven by hand: the host library always switches an effect off first.
    frame::HostRecord* record = context.library->entry()(recording_callback);
    // Must come before any call through the record: with a null or foreign record the function
    // pointers below would mean nothing.
    if (record == nullptr || record->magic != frame::RECORD_MAGIC) {
      reporter.fail("the entry answered no record the second time");
      return;
    }
    // The rate and the block size are set before power, so the effect knows both when it is
    // switched on. The arguments after the opcode are an index, an integer, a pointer and a float:
    // the rate travels in the float, the block size and the on state in the integer.
    record->dispatch_fn(record, frame::OP_OPEN, 0, 0, nullptr, 0.0F);
    record->dispatch_fn(record, frame::OP_SET_SAMPLE_RATE, 0, 0, nullptr, 44100.0F);
    record->dispatch_fn(record, frame::OP_SET_BLOCK_SIZE, 0, 512, nullptr, 0.0F);
    record->dispatch_fn(record, frame::OP_POWER, 0, 1, nullptr, 0.0F);
    Channels in(facts.inputs, 512);
    Channels out(facts.outputs, 512);
    // Calls the record's functions directly, as process_block needs a host::Effect and there is
    // none here. The output is not examined; the block is there so that the effect has really been
    // running when it is closed.
    if (facts.has_replace) {
      record->process_replace_fn(record, in.pointers(), out.pointers(), 512);
    } else {
      record->process_add_fn(record, in.pointers(), out.pointers(), 512);
    }
    // Sent with no power-off request before it, which is the point of this part. The record is not
    // touched again afterwards.
    record->dispatch_fn(record, frame::OP_CLOSE, 0, 0, nullptr, 0.0F);
  }
  // The two added to `opens` are the effect that was switched on and off and the one driven by
  // hand.
  reporter.pass(fmt::format("{} effects opened and closed, switched on and off {} times, closed while on", opens + 2,
                            4 * context.strictness));
}

void check_texts(CheckContext& context, Reporter& reporter) {
  host::Effect effect = make_effect(context);
  Tally overran(Verdict::Fail, "writes past the host's buffer");
  Tally unterminated(Verdict::Fail, "no terminator within the host's buffer");
  Tally long_text(Verdict::Warn, fmt::format("longer than the interface's {} bytes", TEXT_LIMIT));
  Tally unreadable(Verdict::Warn, "neither UTF-8 nor printable");
  int requests = 0;
  // Makes one request and sorts the answer into the tallies. The step is announced before the
  // request, so if the plug-in crashes in it, the last step names the text that was being asked
  // for.
  const auto judge_text = [&](std::int32_t opcode, std::int32_t index, const std::string& owner) {
    reporter.step(fmt::format("the {} of {}", request_name(opcode), owner));
    const TextAnswer answer = request_text(effect, opcode, index);
    ++requests;
    const std::string where = fmt::format("the {} of {}", request_name(opcode), owner);
    // The worst finding wins: an overrun hides a missing terminator, and either hides mere length.
    // Readability is judged apart from these, so one text can be counted in two tallies.
    if (answer.overran) {
      overran.add(fmt::format("{} ({} bytes into {})", where, answer.written, host::TEXT_BUFFER_BYTES));
    } else if (!answer.terminated) {
      unterminated.add(where);
    } else if (answer.written > TEXT_LIMIT) {
      long_text.add(fmt::format("{} ({} bytes, {})", where, answer.written, quoted(answer.text)));
    }
    if (!readable(answer.text)) {
      unreadable.add(fmt::format("{} {}", where, quoted(answer.text)));
    }
  };
  for (std::int32_t p = 0; p < context.facts.params; ++p) {
    const std::string owner = fmt::format("parameter {}", p);
    judge_text(frame::OP_GET_PARAM_TITLE, p, owner);
    judge_text(frame::OP_GET_PARAM_UNIT, p, owner);
    judge_text(frame::OP_GET_PARAM_TEXT, p, owner);
  }
  const std::int32_t programs = std::min(context.facts.programs, MAX_PROGRAMS_READ);
  // A plug-in with no programs is still asked for a name once, as "program 0", but without a
  // program being selected first.
  for (std::int32_t p = 0; p < std::max(programs, 1); ++p) {
    if (programs > 0) {
      effect.set_program(p);
    }
    // The index is 0 on each pass because the request answers for the program now selected; it is
    // set_program above that moves from one name to the next.
    judge_text(frame::OP_GET_PROGRAM_NAME, 0, fmt::format("program {}", p));
  }
  for (const Tally* tally : {&overran, &unterminated, &long_text, &unreadable}) {
    tally->report(reporter);
  }
  reporter.pass(fmt::format("{} texts terminated, within {} bytes, readable", requests, TEXT_LIMIT));
}

namespace {

// The position in the result is the parameter's index, which lets compare_texts set two such lists
// side by side.
std::vector<std::string> param_texts(host::Effect& effect, std::int32_t params) {
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(params));
  for (std::int32_t p = 0; p < params; ++p) {
    texts.push_back(request_text(effect, frame::OP_GET_PARAM_TEXT, p).text);
  }
  return texts;
}

// A block processed and every parameter set, to give the plug-in its chance
// to touch the locale.
void exercise(host::Effect& effect, const PluginFacts& facts) {
  effect.start(44100.0F, 256);
  Channels in(facts.inputs, 256);
  Channels out(facts.outputs, 256);
  process_block(effect, facts, in.pointers(), out.pointers(), 256);
  for (std::int32_t p = 0; p < facts.params; ++p) {
    // Writes back the value just read, so the plug-in's setter runs without the check asking for a
    // different setting.
    effect.set_param(p, effect.get_param(p));
  }
  effect.stop();
}

// Fails the check when the process's locale is no longer `name` or the
// host's thread has one of its own.
bool locale_unchanged(Reporter& reporter, const std::string& name, const char* when) {
  // A null name only queries. When the categories differ, glibc answers a combined string that
  // lists them, so a change of the number format alone is noticed as well.
  const char* now = std::setlocale(LC_ALL, nullptr);
  if (now == nullptr || name != now) {
    reporter.fail(
        fmt::format(R"(changed the process's locale {}: from "{}" to "{}")", when, name, now == nullptr ? "?" : now));
    return false;
  }
  // A thread's own locale does not show in setlocale, hence this second query. It speaks only for
  // the calling thread, the one that made the plug-in's calls.
  if (uselocale(nullptr) != LC_GLOBAL_LOCALE) {
    reporter.fail(fmt::format("gave the host's thread a locale of its own {}", when));
    return false;
  }
  return true;
}

// A fresh effect, or none when opening it changed the locale `name`.
std::optional<host::Effect> open_in_locale(const CheckContext& context, Reporter& reporter, const std::string& name) {
  // The locale is looked at straight after opening, so a change made by the entry or the open
  // request is reported apart from one made later in use.
  host::Effect effect = make_effect(context);
  if (!locale_unchanged(reporter, name, "when opened")) {
    return std::nullopt;
  }
  return effect;
}

// Answers whether the locale `name` outlived using and closing the effect.
bool use_and_close_in_locale(host::Effect& effect, const PluginFacts& facts, Reporter& reporter,
                             const std::string& name) {
  // The effect is closed before the locale is compared, so a change made while closing is caught
  // too, under the same wording "while used". The caller must not use the effect after this.
  exercise(effect, facts);
  effect.close();
  return locale_unchanged(reporter, name, "while used");
}

// Sets the first installed locale with a decimal comma and answers its
// name, or null when there is none.
const char* select_comma_locale() {
  // A locale that is not installed gives null and leaves the current one in force. One that is
  // installed but has no decimal comma stays set while the search goes on, so after a null answer
  // the caller has to select "C" again. On success the locale found is left in force for the
  // caller.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "it_IT.UTF-8", "nl_NL.UTF-8",
                           "es_ES.UTF-8", "ru_RU.UTF-8", "de_DE", "fr_FR"}) {
    if (std::setlocale(LC_ALL, name) != nullptr && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
      return name;
    }
  }
  return nullptr;
}

void compare_texts(Reporter& reporter, const char* comma, const std::vector<std::string>& plain,
                   const std::vector<std::string>& local) {
  // A warning and not a failure: with "0.50" in the C locale and "0,50" here the parameter is
  // listed, but nothing has been altered in the host.
  Tally follows(Verdict::Warn, fmt::format("numbers follow the locale {}", comma));
  for (std::size_t p = 0; p < local.size() && p < plain.size(); ++p) {
    if (local[p] != plain[p]) {
      follows.add(fmt::format("parameter {}: {} became {}", p, quoted(plain[p]), quoted(local[p])));
    }
  }
  follows.report(reporter);
}

}  // namespace

void check_locale(CheckContext& context, Reporter& reporter) {
  const PluginFacts& facts = context.facts;
  reporter.step("texts in the C locale");
  (void)std::setlocale(LC_ALL, "C");
  // Declared outside the block because the texts must outlast the first effect, which is gone
  // before the host changes its locale.
  std::vector<std::string> plain;
  {
    std::optional<host::Effect> effect = open_in_locale(context, reporter, "C");
    if (!effect) {
      return;
    }
    plain = param_texts(*effect, facts.params);
    if (!use_and_close_in_locale(*effect, facts, reporter, "C")) {
      return;
    }
  }
  const char* comma = select_comma_locale();
  // Ends with a note and not with a pass, since the comparison of texts could not be made.
  if (comma == nullptr) {
    (void)std::setlocale(LC_ALL, "C");
    reporter.info(
        "no locale with a decimal comma is installed (locales-all, or LOCPATH with one): only the C locale "
        "was kept");
    return;
  }
  // Asked back from the library because locale_unchanged compares with what this same query
  // answers, which need not be spelled like the name requested. It is copied into a string because
  // a later setlocale call may overwrite the buffer.
  const std::string comma_name = std::setlocale(LC_ALL, nullptr);
  reporter.step(fmt::format("texts in the locale {}", comma));
  {
    std::optional<host::Effect> effect = open_in_locale(context, reporter, comma_name);
    if (!effect) {
      return;
    }
    // Read before the effect is exercised, just as the plain texts were, so both lists come from
    // freshly opened effects and the locale is the difference between them.
    compare_texts(reporter, comma, plain, param_texts(*effect, facts.params));
    if (!use_and_close_in_locale(*effect, facts, reporter, comma_name)) {
      return;
    }
  }
  (void)std::setlocale(LC_ALL, "C");
  reporter.pass(fmt::format("texts the same in the C locale and {}; the process's locale left alone", comma));
}

namespace {

// What the parameter check found over every parameter, one line a kind.
struct ParamTallies {
  // Of the three kinds only a value that is not finite fails the check; the other two are
  // warnings.
  Tally unsettled{Verdict::Warn, "reads back a value that moves when set again"};
  Tally non_finite{Verdict::Fail, "get answers a value that is not finite"};
  Tally silent{Verdict::Warn, "its text stays the same for every value"};
};

// Sets and reads back values across the range; answers whether the
// parameter moves in steps.
bool round_trips(host::Effect& effect, std::int32_t p, Random& random, ParamTallies& tallies) {
  bool stepped = false;
  // Both ends, the quarters and one random point, which catches a parameter that behaves only at
  // round values. One number is drawn for each parameter, so the sequence follows from the seed.
  for (const float value : {0.0F, 0.25F, 0.5F, 0.75F, 1.0F, static_cast<float>(random.uniform())}) {
    effect.set_param(p, value);
    const float got = effect.get_param(p);
    if (!std::isfinite(got)) {
      tallies.non_finite.add(fmt::format("parameter {} set to {} reads {}", p, value, sample_text(got)));
      // The comparisons below would be false for NaN and let it through, so the value is recorded
      // here and the rest of the round skipped.
      continue;
    }
    // With steps of a third, 0.25 may read back as 0.3333: the gap of 0.083 exceeds 1e-4 and marks
    // the parameter as stepped. Setting 0.3333 must then read 0.3333 again within 1e-6, since it
    // is the plug-in's own answer; a reading of 0.35 would be counted as unsettled. Gaps up to
    // 1e-4 are taken as rounding.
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

// Sends values out of range, huge, subnormal (1e-40), negative zero and not finite. What the
// plug-in makes of them is left open: clamping 2.0 to 1.0 or keeping it are both accepted. The
// text is requested after each one and its answer dropped, so that the plug-in's formatting has to
// cope with the value too.
void hostile_values(host::Effect& effect, std::int32_t p, ParamTallies& tallies) {
  for (const float value : {-1.0F, 2.0F, 1e30F, -1e30F, 1e-40F, -0.0F, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    effect.set_param(p, value);
    const float got = effect.get_param(p);
    // Handing back what the host sent is faithful, even when it is not a
    // number; making a non-finite value of a finite one is not.
    const bool echo = (std::isnan(value) && std::isnan(got)) || (std::isinf(value) && got == value);
    // Infinity read back as the same infinity is an echo and passes. Reading infinity after 1e30,
    // or minus infinity after plus infinity, is recorded.
    if (!std::isfinite(got) && !echo) {
      tallies.non_finite.add(fmt::format("parameter {} set to {} reads {}", p, sample_text(value), sample_text(got)));
    }
    (void)request_text(effect, frame::OP_GET_PARAM_TEXT, p);
  }
}

void texts_over_range(host::Effect& effect, std::int32_t p, ParamTallies& tallies) {
  std::vector<std::string> texts;
  // Eleven values from 0.0 to 1.0 with both ends included. Each is computed from the whole step,
  // so no rounding error builds up as it would by adding 0.1.
  for (int step = 0; step <= 10; ++step) {
    effect.set_param(p, static_cast<float>(step) / 10.0F);
    texts.push_back(request_text(effect, frame::OP_GET_PARAM_TEXT, p).text);
  }
  // One differing text is enough to clear the parameter, so a switch with just two texts passes.
  // The loop above has filled the list, so front() is valid.
  if (std::all_of(texts.begin(), texts.end(), [&](const std::string& text) { return text == texts.front(); })) {
    tallies.silent.add(fmt::format("parameter {} ({})", p, quoted(texts.front())));
  }
}

// With 8 parameters this asks for -1, 8, 9, 1048576 and the two ends of the 32-bit range. A finite
// answer of any size is accepted and the texts are dropped; the calls mainly have to return.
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
  // Taken before anything is set, as the only record of the values to put back.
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
    // The text sweep leaves the parameter at 1.0. Putting the first value back means the next
    // parameter is tried with the others near their opening state and not with all earlier ones at
    // full.
    effect.set_param(p, initial[static_cast<std::size_t>(p)]);
  }
  out_of_range_indexes(effect, count, reporter, tallies);
  for (const Tally* tally : {&tallies.non_finite, &tallies.unsettled, &tallies.silent}) {
    tally->report(reporter);
  }
  reporter.pass(fmt::format("{} parameters read back as set{}, survive hostile values and indexes, texts follow values",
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
    // A wrong answer fails the check but the loop goes on, so `values` still gets one entry for
    // each program and its index stays the program's number.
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
    // Comparing whole vectors is the quick way out, but it calls a NaN different from itself. Only
    // when they differ are the values read again and compared one by one with NaN matching NaN.
    // There is no tolerance: each value must come back exactly.
    if (param_values(effect, params) != values[p]) {
      const std::vector<float> now = param_values(effect, params);
      bool same = true;
      for (std::size_t i = 0; i < now.size(); ++i) {
        same = same && (now[i] == values[p][i] || (std::isnan(now[i]) && std::isnan(values[p][i])));
      }
      if (!same) {
        reporter.fail(fmt::format("program {}'s values differ the second time it is selected", p));
        // Stops at the first program that differs, so state leaking between programs gives one
        // line and not one for each.
        break;
      }
    }
  }
}

void select_out_of_range(host::Effect& effect, std::int32_t programs, Reporter& reporter) {
  // Selected once as the known starting point, so any other number read below shows that an index
  // was accepted. With 8 programs, a plug-in that clamps 8 to 7 fails. The program is not set back
  // inside the loop, so a wrong move can show up in later lines as well.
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
  // One less than the limit, as the terminator takes the last place: this is the longest name that
  // still has to fit.
  const std::string at_limit(TEXT_LIMIT - 1, 'n');
  effect.rename_program(at_limit);
  TextAnswer answer = request_text(effect, frame::OP_GET_PROGRAM_NAME, 0);
  // Only a missing terminator or an overrun fails. A name that comes back changed or shortened is
  // a warning.
  if (answer.overran || !answer.terminated) {
    reporter.fail("the name of a renamed program is not terminated within the host's buffer");
  } else if (answer.text != at_limit) {
    reporter.warn(fmt::format("a program renamed to {} characters reads {}", at_limit.size(), quoted(answer.text)));
  }
  // Far past the limit, where a plug-in that copies the name without a bound would show itself.
  // Cutting it short is fine; keeping more than the limit is a warning.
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
  // Up to four rounds of the programs but at most 64 blocks: 3 programs give 12 blocks, 100 give
  // 64 and reach programs 0 to 63. With no programs the loop does not run, so the remainder is
  // never taken by zero.
  for (int block = 0; block < 4 * count && block < 64; ++block) {
    effect.set_program(block % count);
    process_block(effect, context.facts, in.pointers(), out.pointers(), 512);
    if (const auto bad = out.non_finite(512)) {
      reporter.fail(fmt::format("after a change to program {}: {}", block % count, *bad));
      break;
    }
  }
}

}  // namespace

void check_programs(CheckContext& context, Reporter& reporter) {
  host::Effect effect = make_effect(context);
  const std::int32_t count = std::min(context.facts.programs, MAX_PROGRAMS_READ);
  // Kept for reselect_programs, so both must work on the same effect and come before renaming and
  // playing, which could change its state.
  const std::vector<std::vector<float>> values = select_programs(effect, count, context.facts.params, reporter);
  reselect_programs(effect, values, context.facts.params, reporter);
  // Takes the plug-in's own count and not the capped one: with 300 programs, index 256 is valid
  // and must not be expected to be ignored.
  select_out_of_range(effect, context.facts.programs, reporter);
  rename_program(effect, reporter);
  change_programs_between_blocks(context, effect, count, reporter);
  reporter.pass(fmt::format("{} programs selected and read back, renamed, out-of-range indexes ignored", count));
}

namespace {

using Bytes = std::vector<unsigned char>;

// The plug-in puts the address of its own memory into `place` and answers the size. The bytes are
// copied at once, because that memory is the plug-in's and a later request may reuse it. A size of
// zero or less, or a pointer left null, gives an empty result.
Bytes get_chunk(host::Effect& effect, std::int32_t only_program) {
  void* place = nullptr;
  const std::intptr_t size = effect.dispatch(frame::OP_GET_CHUNK, only_program, 0, &place);
  Bytes bytes;
  if (size > 0 && place != nullptr) {
    bytes.assign(static_cast<const unsigned char*>(place), static_cast<const unsigned char*>(place) + size);
  }
  return bytes;
}

// Taken by value on purpose: the plug-in gets a writable pointer, and whatever it does there
// cannot alter the caller's chunk, from which the broken ones are made later.
void set_chunk(host::Effect& effect, std::int32_t only_program, Bytes bytes) {
  // Never an empty pointer, even for no bytes.
  bytes.reserve(1);
  effect.dispatch(frame::OP_SET_CHUNK, only_program, static_cast<std::intptr_t>(bytes.size()), bytes.data());
}

// The first parameter of `copy` that does not read what `source` holds.
std::optional<std::string> param_mismatch(host::Effect& source, host::Effect& copy, std::int32_t params) {
  for (std::int32_t p = 0; p < params; ++p) {
    const float want = source.get_param(p);
    const float got = copy.get_param(p);
    // Written as a negated "within tolerance" so that NaN counts as a mismatch; the plain test for
    // a larger gap would be false for NaN and let it pass.
    if (!(std::fabs(want - got) <= 1e-6F)) {
      return fmt::format("parameter {} reads {} in a fresh effect, not {}", p, sample_text(got), sample_text(want));
    }
  }
  return std::nullopt;
}

// The chunk set into a fresh effect gives the source's values, at once or
// (a warning) after a few blocks.
void check_restore(const CheckContext& context, Reporter& reporter, host::Effect& source, std::int32_t only_program,
                   const char* kind, const Bytes& chunk) {
  reporter.step(fmt::format("setting the {} chunk into a fresh effect", kind));
  host::Effect copy = make_effect(context);
  set_chunk(copy, only_program, chunk);
  // An empty answer means that all parameters agree, and the check ends here without playing
  // anything.
  const auto at_once = param_mismatch(source, copy, context.facts.params);
  if (!at_once) {
    return;
  }
  // Some plug-ins take a chunk in on their audio thread.
  copy.start(44100.0F, 512);
  Channels in(context.facts.inputs, 512);
  Channels out(context.facts.outputs, 512);
  // Four blocks are 2048 frames, about 46 ms of sound. The source is not played meanwhile, so its
  // values still stand for the state the chunk was taken in. Only a mismatch that remains after
  // this fails.
  for (int block = 0; block < 4; ++block) {
    process_block(copy, context.facts, in.pointers(), out.pointers(), 512);
  }
  copy.stop();
  if (const auto after_blocks = param_mismatch(source, copy, context.facts.params)) {
    reporter.fail(fmt::format("after its {} chunk, {}", kind, *after_blocks));
  } else {
    reporter.warn(
        fmt::format("the values follow a {} chunk only after blocks are processed (at once: {})", kind, *at_once));
  }
}

// Broken chunks made from a good one: empty and cut, and from strictness 7
// random bytes and a few bytes changed.
std::vector<std::pair<std::string, Bytes>> hostile_chunks(const Bytes& good, int strictness, Random& random) {
  // The cut rounds down: a good chunk of 7 bytes leaves its first 3.
  std::vector<std::pair<std::string, Bytes>> hostile{
      {"an empty chunk", {}},
      {"a chunk cut to half", {good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)}}};
  if (strictness >= 7) {
    // As long as the good chunk, so a plug-in that looks only at the length will go on to read the
    // contents.
    Bytes noise(good.size());
    for (auto& byte : noise) {
      byte = static_cast<unsigned char>(random.next());
    }
    hostile.emplace_back("a chunk of random bytes", noise);
    Bytes flipped = good;
    for (int i = 0; i < 8; ++i) {
      // Flipping all eight bits guarantees that the byte differs from before, though a position
      // drawn twice returns to its old value. The chunk must not be empty here; check_chunk_kind
      // returns before this for one that is.
      flipped[static_cast<std::size_t>(random.below(static_cast<std::int64_t>(flipped.size())))] ^= 0xFFU;
    }
    hostile.emplace_back("a chunk with 8 bytes changed", flipped);
  }
  return hostile;
}

// After a broken chunk the plug-in may keep its values or take new ones; they need only be finite.
// The first bad parameter ends the search.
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
  // Each at one of its bounds, which a stepped parameter holds exactly: a
  // plug-in may store a stepped value as its step.
  for (std::int32_t p = 0; p < params; ++p) {
    // Moving the source away from its opening values also gives the comparison its force: with
    // defaults on both sides a chunk that did nothing would look restored.
    source.set_param(p, (random.next() & 1U) != 0 ? 1.0F : 0.0F);
  }
  reporter.step(fmt::format("getting the {} chunk twice", kind));
  const Bytes first = get_chunk(source, only_program);
  const Bytes second = get_chunk(source, only_program);
  // Without bytes there is nothing to restore or to break, and hostile_chunks relies on at least
  // one byte for its random positions.
  if (first.empty()) {
    reporter.warn(fmt::format("flags chunks but gives an empty {} chunk", kind));
    return;
  }
  // Only a warning, since a chunk may carry something that varies from call to call. The first
  // copy is the one used from here on.
  if (first != second) {
    reporter.warn(fmt::format("the {} chunk differs when got twice in the same state", kind));
  }
  check_restore(context, reporter, source, only_program, kind, first);
  // Each broken chunk goes into an effect of its own, so what one leaves behind cannot be blamed
  // on the next.
  for (const auto& [what, bytes] : hostile_chunks(first, context.strictness, random)) {
    reporter.step(fmt::format("setting {} ({})", what, kind));
    host::Effect target = make_effect(context);
    set_chunk(target, only_program, bytes);
    require_finite_values(target, params, reporter, fmt::format("{} ({})", what, kind));
  }
}

}  // namespace

void check_chunks(CheckContext& context, Reporter& reporter) {
  // One generator serves both kinds in turn, so the bytes tried on the program chunk also depend
  // on how many numbers the bank chunk used, and thus on its length and the strictness.
  Random random(check_seed(context.seed, "chunks"));
  for (const std::int32_t only_program : {0, 1}) {
    check_chunk_kind(context, reporter, random, only_program);
  }
  reporter.pass("chunks read twice alike, restore the values in a fresh effect, survive empty and broken ones");
}

}  // namespace sbhost::validate
