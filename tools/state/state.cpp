/*
 * Writes, prints and converts plug-in state files, with run_state choosing the function by the
 * action. save and from_ardour take the same path: check the options, open a SafeOutput on the
 * target, load an effect, bring it to the wanted state, then capture that state and commit it.
 * show reads a file and prints it without loading a plug-in. Errors are thrown as Failure, and
 * since the commit is the last step, a failure before it leaves no new document in place.
 */
#include "tools/state/state.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "tools/common/audio_file.h"
#include "tools/common/console.h"
#include "tools/common/describe.h"
#include "tools/common/failure.h"
#include "tools/common/interrupt.h"
#include "tools/common/json.h"
#include "tools/common/names.h"
#include "tools/common/number.h"
#include "tools/common/plugin_path.h"
#include "tools/common/safe_output.h"
#include "tools/common/state_document.h"
#include "tools/common/state_load.h"
#include "tools/common/text.h"
#include "tools/state/ardour.h"

namespace sbhost {

namespace {

// What the plug-in is told before it is described.
constexpr float STATE_RATE = 44100.0F;
constexpr std::int32_t STATE_BLOCK = 512;

// Accepts an index or a name through find_named. The message gives the last valid index, so a
// plug-in with 8 programs reports 0 to 7.
std::int32_t program_named(const PluginDescription& plugin, const std::string& name) {
  const std::optional<std::int32_t> program = find_named(plugin.programs, name);
  if (!program) {
    throw Failure(
        fmt::format(R"(unknown program "{}": give 0 to {} or a program's name)", name, plugin.program_count - 1));
  }
  return *program;
}

// PARAM=VALUE, the parameter by index or title.
std::pair<std::int32_t, float> setting_of(const PluginDescription& plugin, const std::string& text) {
  const std::string context = "--set \"" + text + "\"";
  // The last equals sign divides the text, so a title may contain one itself: "a=b=0.5" sets "a=b"
  // to 0.5.
  const auto equals = text.rfind('=');
  // Without an equals sign the name is made empty, and the next check refuses both cases. That
  // check must stay ahead of the value's substr: npos + 1 wraps to 0, and the whole text would be
  // read as the number.
  const std::string_view name = trim_blanks(std::string_view(text).substr(0, equals == std::string::npos ? 0 : equals));
  if (equals == std::string::npos || name.empty()) {
    throw Failure(context + " is not PARAM=VALUE");
  }
  const std::string_view written = trim_blanks(std::string_view(text).substr(equals + 1));
  const NumberRead<float> read = read_number<float>(written);
  // Tested before the general error, so that a well-formed number too large for a float isn't
  // reported as no number at all.
  if (read.error == NumberError::OUT_OF_RANGE) {
    throw Failure(fmt::format(R"({}: "{}" is beyond the range of a 32-bit float)", context, written));
  }
  if (read.error != NumberError::NONE) {
    throw Failure(fmt::format(R"({}: "{}" is not a number)", context, written));
  }
  const float value = read.value;
  const std::vector<std::string> titles = plugin.titles();
  const std::optional<std::int32_t> index = find_named(titles, name);
  if (!index) {
    // Close titles are suggested just when the plug-in has parameters, as there is nothing to
    // choose from otherwise.
    throw Failure(fmt::format(R"({}: unknown parameter "{}"; give an index from 0 to {} or a title{})", context, name,
                              plugin.param_count - 1,
                              plugin.param_count > 0 ? " (closest: " + close_names(titles, name) + ")" : ""));
  }
  return {*index, value};
}

// The plug-in's library, by the name load_plugin gives it.
std::string plugin_file(const std::string& plugin) {
  return (plugin.empty() ? default_plugin_path() : find_plugin(plugin)).string();
}

// Nothing takes the target's place until commit, so an interrupt noticed here, or a failed write,
// leaves an existing file as it was.
void write_document(SafeOutput& target, const PluginState& state) {
  // A Ctrl-C while the plug-in was loaded.
  stop_if_interrupted("nothing written");
  target.write(json_document(state_json(state)));
  target.commit();
}

int save(const StateOptions& options) {
  if (options.output.empty()) {
    throw Failure("state save needs -o FILE.json");
  }
  // What is read and the target's folder are fixed before the plug-in's
  // code runs (it may change the working folder); the document may not
  // replace what it is made from.
  std::optional<PluginState> given;
  std::vector<KeptFile> kept{{plugin_file(options.plugin), "the plug-in"}};
  if (!options.state.empty()) {
    given = read_state_file(options.state);
    kept.push_back({options.state, "the state file " + options.state});
  }
  // From before the temporary file exists until it is linked or removed.
  const InterruptGuard guard;
  // Declared after the guard and so destroyed before it: when something below throws, the
  // temporary file is cleaned up while the guard still holds.
  SafeOutput target(options.output, kept);
  const PluginDescription plugin = describe(options.plugin, STATE_RATE, STATE_BLOCK);
  std::optional<PluginState> earlier;
  // The file was read earlier, but whether it fits can be judged only against the description;
  // any_plugin is passed on to relax that.
  if (given) {
    earlier = state_to_load(*given, plugin, options.any_plugin);
  }
  // No value means that no program is selected, and the one from the earlier state or the
  // plug-in's own start stays.
  const std::optional<std::int32_t> program =
      options.program.empty() ? std::nullopt : std::optional(program_named(plugin, options.program));
  std::vector<std::pair<std::int32_t, float>> settings;
  for (const std::string& text : options.settings) {
    settings.push_back(setting_of(plugin, text));
  }
  // Loaded once every name and number has been resolved, so a mistake in the last --set fails
  // before any setting reaches this effect.
  host::Effect effect = load_plugin(plugin.path);
  // As render loads them: the state, the program, the values.
  if (earlier) {
    load_state(effect, *earlier);
  }
  if (program) {
    effect.set_program(*program);
  }
  // Values go last so that neither the state nor the program overwrites them. They are applied in
  // order: --set 0=0.2 --set 0=0.7 ends at 0.7.
  for (const auto& [index, value] : settings) {
    effect.set_param(index, value);
  }
  write_document(target, capture_state(effect));
  return STATUS_OK;
}

// Lists the chunks present, such as "bank 12 bytes, program 1 byte". A chunk that is present but
// empty shows as 0 bytes, which differs from "none".
std::string chunks_text(const PluginState& state) {
  std::vector<std::string> chunks;
  if (state.bank_chunk) {
    chunks.push_back(fmt::format("bank {}", plural(static_cast<std::int64_t>(state.bank_chunk->size()), "byte")));
  }
  if (state.program_chunk) {
    chunks.push_back(fmt::format("program {}", plural(static_cast<std::int64_t>(state.program_chunk->size()), "byte")));
  }
  return chunks.empty() ? "none" : fmt::format("{}", fmt::join(chunks, ", "));
}

// Rows are numbered from 0, like the indexes --set takes. Values print as the shortest decimal
// that reads back as the same number.
void print_params(const PluginState& state) {
  std::vector<std::vector<std::string>> rows{{"#", "Title", "Value", "Text"}};
  for (std::size_t index = 0; index < state.params.size(); ++index) {
    const ParamState& param = state.params[index];
    rows.push_back({std::to_string(index), shown(param.title), fmt::format("{}", param.value), shown(param.text)});
  }
  for (const std::string& line : table_lines(rows, "           ")) {
    print_out("{}\n", line);
  }
}

int show(const StateOptions& options) {
  const PluginState state = read_state_file(options.file);
  // The document goes through state_json, as in save, so the output has the form that save writes
  // whatever the layout of the file read.
  if (options.json) {
    print_out("{}", json_document(state_json(state)));
    return STATUS_OK;
  }
  // A negative program number becomes a huge index here, so the single comparison below catches it
  // as well as one past the list; the name is then shown empty.
  const auto index = static_cast<std::size_t>(state.program);
  const std::string name = index < state.programs.size() ? state.programs[index] : std::string();
  print_out("State       {}\n", printable(options.file, std::string::npos));
  print_out("Plug-in     {}\n", identity_text(state.plugin));
  print_out("Program     {} \"{}\"\n", state.program, shown(name));
  print_out("Chunks      {}\n", chunks_text(state));
  print_out("Parameters  {}\n", state.params.size());
  print_params(state);
  return STATUS_OK;
}

int from_ardour(const StateOptions& options) {
  if (options.output.empty()) {
    throw Failure("state from-ardour needs -o FILE.json");
  }
  if (options.route.empty()) {
    throw Failure("state from-ardour needs --route NAME: the track or bus that holds the plug-in");
  }
  // Stays without a value when no position was typed, which leaves the choice of plug-in to
  // read_ardour_plugin.
  std::optional<int> position;
  if (!options.position.empty()) {
    // Accepts 1 to 1048576; 0 gives no value and ends in the error below.
    position = parse_number<int>(options.position, 1, 1 << 20);
    if (!position) {
      throw Failure(fmt::format(R"(--position "{}" is not a whole number from 1)", options.position));
    }
  }
  const InterruptGuard guard;
  // The session is listed beside the library, so the output can't replace either of the files it
  // is made from.
  SafeOutput target(options.output, {{plugin_file(options.plugin), "the plug-in"},
                                     {options.session, "the session " + options.session}});
  const ArdourPlugin found = read_ardour_plugin(options.session, options.route, position);
  host::Effect effect = load_plugin(options.plugin);
  const std::int32_t unique_id = effect.record().unique_id;
  if (found.unique_id != unique_id && !options.any_plugin) {
    // Ids are signed 32-bit values but are printed unsigned beside their four characters: -1
    // appears as 4294967295.
    throw Failure(
        fmt::format("{}: the plug-in \"{}\" of route \"{}\" has the unique id {} ({}), and {} has {} ({}); "
                    "--state-any-plugin loads it anyway",
                    options.session, printable(found.name), printable(options.route), four_char_text(found.unique_id),
                    static_cast<std::uint32_t>(found.unique_id), effect.library_path(), four_char_text(unique_id),
                    static_cast<std::uint32_t>(unique_id)));
  }
  // Being switched off doesn't stop the conversion. The warning follows the id check, so a plug-in
  // refused there gives just the error.
  if (!found.active) {
    warn(fmt::format("the plug-in \"{}\" is switched off (bypassed) in the session; the state holds its settings only",
                     printable(found.name)));
  }
  load_ardour_plugin(effect, found);
  write_document(target, capture_state(effect));
  return STATUS_OK;
}

}  // namespace

int run_state(const StateOptions& options) {
  // SAVE shares its branch with default, so each path returns a status even for a value outside
  // the enum.
  switch (options.action) {
    case StateAction::SHOW:
      return show(options);
    case StateAction::FROM_ARDOUR:
      return from_ardour(options);
    case StateAction::SAVE:
    default:
      return save(options);
  }
}

}  // namespace sbhost
