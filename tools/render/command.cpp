/*
 * Turns the table of render options into CLI11 options and starts the render from what they gave.
 * Declaring binds each table row to a field of one process-wide RenderOptions; CLI11's parse then
 * fills those fields, and only after that may the command run, which looks for empty values first
 * and then passes the object to run_render.
 */
#include "tools/render/command.h"

#include <CLI/CLI.hpp>

#include "tools/common/command_line.h"
#include "tools/render/render.h"

namespace sbhost {

namespace {

// What the command line gave; one command line is read per process.
RenderOptions& given_render() {
  static RenderOptions options;
  return options;
}

}  // namespace

void add_render_options(CLI::App& command, RenderOptions& options) {
  for (const RenderOptionSpec& spec : render_option_specs()) {
    if (const auto* flag = std::get_if<bool RenderOptions::*>(&spec.field)) {
      command.add_flag(spec.names, options.*(*flag), spec.help);
    } else if (const auto* texts = std::get_if<std::vector<std::string> RenderOptions::*>(&spec.field)) {
      command.add_option(spec.names, options.*(*texts), spec.help)->type_name(spec.type);
    } else {
      std::string& text = options.*std::get<std::string RenderOptions::*>(spec.field);
      CLI::Option* option = command.add_option(spec.names, text, spec.help)->type_name(spec.type);
      // The text already holds the default; this only lets the help show it, and an empty one
      // stays unmentioned.
      if (!text.empty()) {
        option->default_str(text);
      }
    }
  }
  // How a batch's child tells its parent its progress; not for users.
  command.add_option("--progress-fd", options.progress_fd)->group("");
}

void declare_render(CLI::App& command) { add_render_options(command, given_render()); }

int run_render_command(const CLI::App& command) {
  for (const RenderOptionSpec& spec : render_option_specs()) {
    if (spec.if_empty != nullptr) {
      refuse_empty(command, long_name(spec).c_str(), spec.if_empty);
    }
  }
  return run_render(given_render());
}

}  // namespace sbhost
