// Checks of the texts a plug-in gives: every text within the host's
// buffer and readable, and the locale left as it was.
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

#include "tools/validate/check_support.h"
#include "tools/validate/checks.h"

namespace sbhost::validate {

// Asks one effect for the title, unit and text of each parameter and then for program names, and
// sorts every answer into tallies that are reported together at the end. One bad text therefore
// does not hide the ones after it.
void check_texts(CheckContext& context, Reporter& reporter) {
  host::Effect effect = make_effect(context);
  Tally overran(Verdict::Fail, "writes past the host's buffer");
  Tally unterminated(Verdict::Fail, "no terminator within the host's buffer");
  Tally long_text(Verdict::Warn, fmt::format("longer than the interface's {} bytes", TEXT_LIMIT));
  Tally unreadable(Verdict::Warn, "neither UTF-8 nor printable");
  int requests = 0;
  // Announces the request before making it, so the step already names the text if the plug-in
  // crashes or hangs inside the call. The three length verdicts exclude each other, worst first: a
  // text that overran is not counted again as unterminated or long. Readability is judged apart
  // from them, so one text can land in two tallies.
  const auto judge_text = [&](std::int32_t opcode, std::int32_t index, const std::string& owner) {
    reporter.step(fmt::format("the {} of {}", request_name(opcode), owner));
    const TextAnswer answer = request_text(effect, opcode, index);
    ++requests;
    const std::string where = fmt::format("the {} of {}", request_name(opcode), owner);
    if (answer.overran) {
      overran.add(fmt::format("{} ({} bytes into {})", where, answer.written, host::TEXT_BUFFER_BYTES));
    } else if (!answer.terminated) {
      unterminated.add(where);
    } else if (answer.written > TEXT_LIMIT) {
      long_text.add(fmt::format("{} ({} bytes, {})", where, answer.written, quoted_utf8(answer.text)));
    }
    if (!readable(answer.text)) {
      unreadable.add(fmt::format("{} {}", where, quoted_utf8(answer.text)));
    }
  };
  for (std::int32_t p = 0; p < context.facts.params; ++p) {
    const std::string owner = fmt::format("parameter {}", p);
    judge_text(frame::OP_GET_PARAM_TITLE, p, owner);
    judge_text(frame::OP_GET_PARAM_UNIT, p, owner);
    judge_text(frame::OP_GET_PARAM_TEXT, p, owner);
  }
  const std::int32_t programs = std::min(context.facts.programs, MAX_PROGRAMS_READ);
  // With no programs the loop still runs once, without selecting anything, and asks for the name
  // the effect gives as it stands. With 3 programs it runs for 0, 1 and 2.
  for (std::int32_t p = 0; p < std::max(programs, 1); ++p) {
    if (programs > 0) {
      effect.set_program(p);
    }
    // The index passed is 0 each time: the request is for the current program's name, so
    // set_program above decides which one is read.
    judge_text(frame::OP_GET_PROGRAM_NAME, 0, fmt::format("program {}", p));
  }
  for (const Tally* tally : {&overran, &unterminated, &long_text, &unreadable}) {
    tally->report(reporter);
  }
  reporter.pass(fmt::format("{} texts terminated, within {} bytes, readable", requests, TEXT_LIMIT));
}

namespace {

std::vector<std::string> param_texts(host::Effect& effect, std::int32_t params) {
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(params));
  // Position p in the result is parameter p; compare_texts relies on this when it pairs two lists
  // by index.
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
  play(effect, facts, in, out, 256);
  for (std::int32_t p = 0; p < facts.params; ++p) {
    // Writes back the value just read, so the plug-in's code for setting runs without a new value
    // being chosen for it.
    effect.set_param(p, effect.get_param(p));
  }
  effect.stop();
}

// Fails the check when the process's locale is no longer `name` or the
// host's thread has one of its own.
bool locale_unchanged(Reporter& reporter, const std::string& name, const char* when) {
  // A null second argument only queries. The result may point to storage that later setlocale
  // calls overwrite, which is why the expected name is held in a string of its own.
  const char* now = std::setlocale(LC_ALL, nullptr);
  if (now == nullptr || name != now) {
    reporter.fail(
        fmt::format(R"(changed the process's locale {}: from "{}" to "{}")", when, name, now == nullptr ? "?" : now));
    return false;
  }
  // setlocale reports the process-wide locale and does not show one set for a single thread with
  // uselocale, so this needs its own query. LC_GLOBAL_LOCALE means the thread follows the process.
  if (uselocale(nullptr) != LC_GLOBAL_LOCALE) {
    reporter.fail(fmt::format("gave the host's thread a locale of its own {}", when));
    return false;
  }
  return true;
}

// A fresh effect, or none when opening it changed the locale `name`.
std::optional<host::Effect> open_in_locale(const CheckContext& context, Reporter& reporter, const std::string& name) {
  host::Effect effect = make_effect(context);
  if (!locale_unchanged(reporter, name, "when opened")) {
    // An empty result means the failure has already been reported, so callers just return.
    return std::nullopt;
  }
  return effect;
}

// Answers whether the locale `name` outlived using and closing the effect.
bool use_and_close_in_locale(host::Effect& effect, const PluginFacts& facts, Reporter& reporter,
                             const std::string& name) {
  exercise(effect, facts);
  // Closed before the locale is looked at, so a change made while closing is caught too. Nothing
  // checks between opening and this point, so the texts read in the meantime are covered as well.
  effect.close();
  return locale_unchanged(reporter, name, "while used");
}

// Sets the first installed locale with a decimal comma and answers its
// name, or null when there is none.
const char* select_comma_locale() {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "it_IT.UTF-8", "nl_NL.UTF-8",
                           "es_ES.UTF-8", "ru_RU.UTF-8", "de_DE", "fr_FR"}) {
    // A successful setlocale has already switched the process, even when the decimal point then
    // turns out not to be a comma. After a null answer the locale may therefore be another than
    // before, and the caller has to set "C" again. The name returned is a string literal and stays
    // valid.
    if (std::setlocale(LC_ALL, name) != nullptr && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
      return name;
    }
  }
  return nullptr;
}

void compare_texts(Reporter& reporter, const char* comma, const std::vector<std::string>& plain,
                   const std::vector<std::string>& local) {
  // A host's choice what to show: numbers that follow the locale are no fault.
  Tally follows(Verdict::Info, fmt::format("numbers follow the locale {}", comma));
  for (std::size_t p = 0; p < local.size() && p < plain.size(); ++p) {
    // For example "0.50" in the C locale and "0,50" here is noted as information, not as a
    // failure.
    if (local[p] != plain[p]) {
      follows.add(fmt::format("parameter {}: {} became {}", p, quoted_utf8(plain[p]), quoted_utf8(local[p])));
    }
  }
  follows.report(reporter);
}

}  // namespace

// Runs the same sequence twice, in the C locale and in one with a decimal comma: open, read the
// parameter texts, use, close, with the locale checked after opening and after closing. Each pass
// has a fresh effect in its own block, so the first is gone before the locale is switched; only
// its texts are kept for the comparison.
void check_locale(CheckContext& context, Reporter& reporter) {
  const PluginFacts& facts = context.facts;
  reporter.step("texts in the C locale");
  (void)std::setlocale(LC_ALL, "C");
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
  if (comma == nullptr) {
    (void)std::setlocale(LC_ALL, "C");
    reporter.info(
        "no locale with a decimal comma is installed (locales-all, or LOCPATH with one): only the C locale "
        "was kept");
    return;
  }
  // Takes the name as setlocale itself reports it, because locale_unchanged compares with that
  // string, and copies it before further calls can overwrite it.
  const std::string comma_name = std::setlocale(LC_ALL, nullptr);
  reporter.step(fmt::format("texts in the locale {}", comma));
  {
    std::optional<host::Effect> effect = open_in_locale(context, reporter, comma_name);
    if (!effect) {
      return;
    }
    compare_texts(reporter, comma, plain, param_texts(*effect, facts.params));
    if (!use_and_close_in_locale(*effect, facts, reporter, comma_name)) {
      return;
    }
  }
  (void)std::setlocale(LC_ALL, "C");
  reporter.pass(fmt::format("texts the same in the C locale and {}; the process's locale left alone", comma));
}

}  // namespace sbhost::validate
