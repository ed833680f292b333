/*
 * Asks describe for one PluginDescription and prints it, either as an aligned table or as a single
 * JSON document. The two printers read nothing but that description, so the plug-in is consulted
 * once, before any output starts. Titles, parameter texts and units pass through shown on their
 * way to the table and through json_text on their way to JSON. A failure thrown by describe
 * therefore leaves standard output empty.
 */
#include "tools/info/info.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tools/common/console.h"
#include "tools/common/crash_guard.h"
#include "tools/common/describe.h"
#include "tools/common/failure.h"
#include "tools/common/json.h"
#include "tools/common/names.h"
#include "tools/common/text.h"

namespace sbhost {

namespace {

constexpr std::size_t PROGRAM_COLUMNS = 4;
// What the plug-in is told before it is asked for its delay.
constexpr float INFO_RATE = 44100.0F;
constexpr std::int32_t INFO_BLOCK = 512;

// A parameter value with the fewest digits that read back as the same float.
std::string value_text(float value) { return fmt::format("{}", value); }

// Fills a grid row by row, so with four columns index 5 stands in row 1, column 1. All names are
// measured first, because each cell is padded to the longest one.
void print_programs(const PluginDescription& info) {
  std::size_t name_width = 0;
  for (const std::string& name : info.programs) {
    name_width = std::max(name_width, name.size());
  }
  // The last index is the widest: 16 programs end at 15, so two digits. Taking at least 1 keeps an
  // empty list from computing 0 - 1, which would wrap around in an unsigned type.
  const std::size_t index_width = std::to_string(std::max<std::size_t>(info.programs.size(), 1) - 1).size();
  // Rounds the row count up: six programs give rows 0 and 1, since 4 < 6 but 8 is not. An empty
  // list prints no row.
  for (std::size_t row = 0; row * PROGRAM_COLUMNS < info.programs.size(); ++row) {
    std::string line = "           ";
    for (std::size_t column = 0; column < PROGRAM_COLUMNS; ++column) {
      const std::size_t index = row * PROGRAM_COLUMNS + column;
      if (index < info.programs.size()) {
        line += fmt::format(" {:>{}} {:<{}} ", index, index_width, info.programs[index], name_width);
      }
    }
    print_out("{}\n", shown(line).empty() ? "" : without_trailing_blanks(line));
  }
}

// The header is the first row of the same table, so it is still handed to table_lines when there
// are no parameters.
void print_params(const PluginDescription& info) {
  std::vector<std::vector<std::string>> rows{{"#", "Title", "Value", "Text", "Unit"}};
  for (std::size_t index = 0; index < info.params.size(); ++index) {
    const ParamDescription& param = info.params[index];
    rows.push_back(
        {std::to_string(index), shown(param.title), value_text(param.value), shown(param.text), shown(param.unit)});
  }
  for (const std::string& line : table_lines(rows, "           ")) {
    print_out("{}\n", line);
  }
}

void print_table(const PluginDescription& info) {
  const std::vector<std::string> flags = flag_names(info.flags);
  print_out("Plug-in     {}\n", info.path);
  print_out("Magic       {} ({})\n", four_char_text(info.magic), hex_code(info.magic));
  print_out("Unique id   {} ({})\n", four_char_text(info.unique_id), hex_code(info.unique_id));
  print_out("Version     {}\n", info.version);
  print_out("Audio       {}, {}\n", plural(info.inputs, "input"), plural(info.outputs, "output"));
  // The cast makes the hexadecimal form show the bits; a negative signed value would print with a
  // minus sign. Without named flags the colon is dropped too, so 0 prints as 0x00 alone.
  print_out("Flags       0x{:02X}{}{}\n", static_cast<std::uint32_t>(info.flags), flags.empty() ? "" : ": ",
            fmt::join(flags, ", "));
  print_out("Delay       {} frames\n", info.initial_delay);
  print_out("Programs    {} (current: {})\n", info.program_count, info.current_program);
  print_programs(info);
  print_out("Parameters  {}\n", info.param_count);
  print_params(info);
}

// Each entry carries its own index, so a script can filter or sort the arrays and still address
// the right program or parameter.
Json info_json(const PluginDescription& info) {
  Json programs = Json::array();
  for (std::size_t index = 0; index < info.programs.size(); ++index) {
    programs.push_back({{"index", index}, {"name", json_text(info.programs[index])}});
  }
  Json params = Json::array();
  for (std::size_t index = 0; index < info.params.size(); ++index) {
    const ParamDescription& param = info.params[index];
    params.push_back({{"index", index},
                      {"title", json_text(param.title)},
                      {"value", json_float(param.value)},
                      {"text", json_text(param.text)},
                      {"unit", json_text(param.unit)}});
  }
  return {{"plugin", json_path(info.path)},
          {"magic", four_char_text(info.magic)},
          {"magic_hex", hex_code(info.magic)},
          {"unique_id", four_char_text(info.unique_id)},
          {"unique_id_hex", hex_code(info.unique_id)},
          {"version", info.version},
          {"inputs", info.inputs},
          {"outputs", info.outputs},
          {"flags", info.flags},
          {"flag_names", flag_names(info.flags)},
          {"initial_delay", info.initial_delay},
          {"program_count", info.program_count},
          {"param_count", info.param_count},
          {"current_program", info.current_program},
          {"programs", programs},
          {"params", params}};
}

}  // namespace

// The guard and the stage are set before describe and the guard lives until the function returns,
// so it spans the printing as well.
int run_info(const std::string& plugin, bool json) {
  const CrashGuard guard("");
  crash_stage("reading the plug-in");
  const PluginDescription info = describe(plugin, INFO_RATE, INFO_BLOCK);
  if (json) {
    // The document is an argument, not the format string: its braces would otherwise be taken for
    // replacement fields.
    print_out("{}", json_document(info_json(info)));
  } else {
    print_table(info);
  }
  return STATUS_OK;
}

}  // namespace sbhost
