// What a batch hands each of its renders: written out by job_arguments and
// read back by render's own declarations, every option that shapes a
// render arrives as the batch was given it, and none of the batch's own.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/render/batch.h"
#include "tools/render/command.h"
#include "tools/render/options.h"

namespace {

using sbhost::RenderOptions;
using sbhost::RenderOptionSpec;

// A value of its own for every option, none a default.
RenderOptions every_option_given() {
  RenderOptions options;
  int n = 0;
  for (const RenderOptionSpec& spec : sbhost::render_option_specs()) {
    const std::string value = "value" + std::to_string(++n);
    if (const auto* flag = std::get_if<bool RenderOptions::*>(&spec.field)) {
      options.*(*flag) = true;
    } else if (const auto* texts = std::get_if<std::vector<std::string> RenderOptions::*>(&spec.field)) {
      options.*(*texts) = {value + "a", value + "b"};
    } else {
      options.*std::get<std::string RenderOptions::*>(spec.field) = value;
    }
  }
  return options;
}

// The value that `options` holds for one render option, as text, for comparing.
std::vector<std::string> value_of(const RenderOptions& options, const RenderOptionSpec& spec) {
  if (const auto* flag = std::get_if<bool RenderOptions::*>(&spec.field)) {
    return {options.*(*flag) ? "on" : "off"};
  }
  if (const auto* texts = std::get_if<std::vector<std::string> RenderOptions::*>(&spec.field)) {
    return options.*(*texts);
  }
  return {options.*std::get<std::string RenderOptions::*>(spec.field)};
}

TEST(BatchArguments, EveryRenderOptionReachesEachRenderAndNoBatchOption) {
  const RenderOptions batch = every_option_given();
  const std::vector<std::string> words = sbhost::job_arguments(batch, {"in.wav", "out/in.wav"}, 7);

  CLI::App app;
  RenderOptions child;
  sbhost::add_render_options(*app.add_subcommand("render"), child);
  std::vector<std::string> reversed(words.rbegin(), words.rend());  // as CLI11 takes a vector
  ASSERT_NO_THROW(app.parse(reversed));

  // The job's own: its file in, its file out, quiet, its progress channel.
  EXPECT_EQ(child.inputs, std::vector<std::string>{"in.wav"});
  EXPECT_EQ(child.output, "out/in.wav");
  EXPECT_TRUE(child.quiet);
  EXPECT_EQ(child.progress_fd, 7);
  // What the batch keeps to itself; every other option, one added later
  // too, shapes a render and must reach each.
  // The batch times each file itself (--timeout).
  const std::set<std::string> batch_own{"--output-dir", "--output-type", "--jobs", "--timeout", "--dry-run", "--json"};
  const std::set<std::string> job_own{"--input", "--output", "--quiet"};
  const RenderOptions defaults;
  for (const RenderOptionSpec& spec : sbhost::render_option_specs()) {
    const std::string name = sbhost::long_name(spec);
    SCOPED_TRACE(name);
    if (batch_own.contains(name)) {
      EXPECT_EQ(value_of(child, spec), value_of(defaults, spec));
    } else if (!job_own.contains(name)) {
      EXPECT_EQ(value_of(child, spec), value_of(batch, spec));
    }
  }
}

}  // namespace
