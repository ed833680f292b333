/*
 * Loads a plug-in, asks it for everything to be reported and prints that as a table or as JSON.
 * gather() copies the answers into a PluginInfo, and both printers work from that copy alone,
 * without calling the plug-in. Parameter texts are kept as the effect returned them: the table
 * trims them through trim(), while JSON keeps their blanks and quotes them through json_string().
 */
#include "tools/info.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "frame/host_record.h"
#include "host/plugin_host.h"
#include "tools/console.h"
#include "tools/failure.h"
#include "tools/message.h"
#include "tools/plugin_path.h"

namespace sbhost {

namespace {

// Names run across the row, not down the column.
constexpr std::size_t PROGRAM_COLUMNS = 4;

struct ParamRow {
  std::int32_t index;
  std::string title;
  float value;
  std::string text;
  std::string unit;
};

// gather() fills this by position, so the order of the fields matters: swapping two neighbouring
// integers here would still compile and mix up their values.
struct PluginInfo {
  std::string path;
  std::int32_t magic;
  std::int32_t unique_id;
  std::int32_t version;
  std::int32_t inputs;
  std::int32_t outputs;
  std::int32_t flags;
  std::int32_t initial_delay;
  std::int32_t program_count;
  std::int32_t param_count;
  std::int32_t current_program;
  std::vector<std::string> programs;
  std::vector<ParamRow> params;
};

PluginInfo gather(host::Effect& effect) {
  const frame::HostRecord& record = effect.record();
  // A braced list is evaluated from left to right, so the current program is asked for before the
  // program names. `params` starts empty and is filled by the loop below.
  PluginInfo info{effect.library_path(),
                  record.magic,
                  record.unique_id,
                  record.version,
                  record.input_count,
                  record.output_count,
                  record.flags,
                  record.initial_delay,
                  record.program_count,
                  record.param_count,
                  effect.program(),
                  host::program_names(effect),
                  {}};
  // A count of zero or less simply leaves the list empty.
  for (std::int32_t index = 0; index < record.param_count; ++index) {
    info.params.push_back({index, effect.param_title(index), effect.get_param(index), effect.param_text(index),
                           effect.param_unit(index)});
  }
  return info;
}

// For the terminal: blanks off, the bytes as UTF-8, and no control
// character that the terminal would obey.
std::string trim(std::string_view text) {
  const std::string utf8 = host::as_utf8(host::trim_blanks(text));
  return printable(utf8, utf8.size());
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (const std::string& item : items) {
    // The separator depends on the text so far being empty, so empty items at the front leave no
    // separator behind.
    text += (text.empty() ? "" : std::string(separator)) + item;
  }
  return text;
}

// A parameter value with the fewest digits that read back as the same float.
std::string value_text(float value) { return fmt::format("{}", value); }

void print_table(const PluginInfo& info) {
  const std::vector<std::string> flags = host::flag_names(info.flags);
  fmt::print(out(), "Plug-in     {}\n", info.path);
  fmt::print(out(), "Magic       {} ({})\n", host::four_char_text(info.magic), hex_code(info.magic));
  fmt::print(out(), "Unique id   {} ({})\n", host::four_char_text(info.unique_id), hex_code(info.unique_id));
  fmt::print(out(), "Version     {}\n", info.version);
  fmt::print(out(), "Audio       {} input{}, {} output{}\n", info.inputs, info.inputs == 1 ? "" : "s", info.outputs,
             info.outputs == 1 ? "" : "s");
  // The cast shows the bit pattern even when the sign bit is set. The colon appears only when
  // there are names to follow it.
  fmt::print(out(), "Flags       0x{:02X}{}{}\n", static_cast<std::uint32_t>(info.flags), flags.empty() ? "" : ": ",
             joined(flags, ", "));
  fmt::print(out(), "Delay       {} frames\n", info.initial_delay);
  fmt::print(out(), "Programs    {} (current: {})\n", info.program_count, info.current_program);

  std::size_t name_width = 0;
  for (const std::string& name : info.programs) {
    name_width = std::max(name_width, name.size());
  }
  // The width of the highest index: 100 programs end at 99 and need two digits, 101 need three.
  // The max() keeps an empty list from wrapping around at 0 - 1.
  const std::size_t index_width = std::to_string(std::max<std::size_t>(info.programs.size(), 1) - 1).size();
  // Rounds up to whole rows: ten programs take three, starting at 0, 4 and 8.
  for (std::size_t row = 0; row * PROGRAM_COLUMNS < info.programs.size(); ++row) {
    // This indent and the blank that starts each cell put the first column under the values
    // printed above.
    std::string line = "           ";
    for (std::size_t column = 0; column < PROGRAM_COLUMNS; ++column) {
      const std::size_t index = row * PROGRAM_COLUMNS + column;
      // The last row may have fewer names than columns.
      if (index < info.programs.size()) {
        line += fmt::format(" {:>{}} {:<{}} ", index, index_width, info.programs[index], name_width);
      }
    }
    fmt::print(out(), "{}\n", trim(line).empty() ? "" : line.substr(0, line.find_last_not_of(' ') + 1));
  }

  fmt::print(out(), "Parameters  {}\n", info.param_count);
  // The headings are an ordinary row, so they count towards the widths and are aligned like the
  // cells below them.
  std::vector<std::vector<std::string>> rows{{"#", "Title", "Value", "Text", "Unit"}};
  for (const ParamRow& param : info.params) {
    // Texts are cleaned before the widths are measured; otherwise trimmed blanks would still widen
    // a column.
    rows.push_back(
        {std::to_string(param.index), trim(param.title), value_text(param.value), trim(param.text), trim(param.unit)});
  }
  // Each row has five cells like the heading row, so indexing by column stays in range.
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows) {
    for (std::size_t column = 0; column < row.size(); ++column) {
      widths[column] = std::max(widths[column], row[column].size());
    }
  }
  for (const auto& row : rows) {
    std::string line = "           ";
    for (std::size_t column = 0; column < row.size(); ++column) {
      // Numbers line up on the right, words on the left.
      const bool right = column == 0 || column == 2;
      line += right ? fmt::format(" {:>{}} ", row[column], widths[column])
                    : fmt::format(" {:<{}} ", row[column], widths[column]);
    }
    // Drops the padding after the last cell. A row always has its index or "#", so there is
    // something to find.
    fmt::print(out(), "{}\n", line.substr(0, line.find_last_not_of(' ') + 1));
  }
}

// JSON has no NaN or infinity; a plug-in may still answer one.
std::string json_number(float value) { return std::isfinite(value) ? value_text(value) : "null"; }

// List items are rendered first and then put together by joined(), which sets commas only between
// them: JSON allows none after the last.
void print_json(const PluginInfo& info) {
  std::vector<std::string> flags;
  for (const std::string& name : host::flag_names(info.flags)) {
    // Quoted here because joined() adds nothing but the separators.
    flags.push_back(json_string(name));
  }
  std::vector<std::string> programs;
  for (std::size_t index = 0; index < info.programs.size(); ++index) {
    // Doubled braces are how fmt writes a single one. Index 0 and the name Init give {"index": 0,
    // "name": "Init"}.
    programs.push_back(fmt::format(R"(    {{"index": {}, "name": {}}})", index, json_string(info.programs[index])));
  }
  std::vector<std::string> params;
  for (const ParamRow& param : info.params) {
    // The value is a bare number or null, so a reader of this output must accept both.
    params.push_back(fmt::format(R"(    {{"index": {}, "title": {}, "value": {}, "text": {}, "unit": {}}})",
                                 param.index, json_string(param.title), json_number(param.value),
                                 json_string(param.text), json_string(param.unit)));
  }
  fmt::print(out(), "{{\n");
  fmt::print(out(), "  \"plugin\": {},\n", json_string(info.path));
  fmt::print(out(), "  \"magic\": {},\n", json_string(host::four_char_text(info.magic)));
  // JSON has no hexadecimal numbers, so this form has to be a string.
  fmt::print(out(), "  \"magic_hex\": {},\n", json_string(hex_code(info.magic)));
  fmt::print(out(), "  \"unique_id\": {},\n", json_string(host::four_char_text(info.unique_id)));
  fmt::print(out(), "  \"unique_id_hex\": {},\n", json_string(hex_code(info.unique_id)));
  fmt::print(out(), "  \"version\": {},\n", info.version);
  fmt::print(out(), "  \"inputs\": {},\n", info.inputs);
  fmt::print(out(), "  \"outputs\": {},\n", info.outputs);
  // A signed decimal, unlike the table's hexadecimal: with the top bit set it is negative.
  fmt::print(out(), "  \"flags\": {},\n", info.flags);
  fmt::print(out(), "  \"flag_names\": [{}],\n", joined(flags, ", "));
  fmt::print(out(), "  \"initial_delay\": {},\n", info.initial_delay);
  fmt::print(out(), "  \"program_count\": {},\n", info.program_count);
  fmt::print(out(), "  \"param_count\": {},\n", info.param_count);
  fmt::print(out(), "  \"current_program\": {},\n", info.current_program);
  // With no programs this leaves a blank line between the brackets, which is still valid JSON.
  fmt::print(out(), "  \"programs\": [\n{}\n  ],\n", joined(programs, ",\n"));
  fmt::print(out(), "  \"params\": [\n{}\n  ]\n", joined(params, ",\n"));
  fmt::print(out(), "}}\n");
}

}  // namespace

// The cast keeps a negative code from printing with a sign: -2 gives 0xFFFFFFFE.
std::string hex_code(std::int32_t code) { return fmt::format("0x{:08X}", static_cast<std::uint32_t>(code)); }

// Returns the text with its surrounding quotes, ready to be put into the output. The conversion to
// UTF-8 comes first because the loop passes bytes from 0x80 up through as they are.
std::string json_string(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : host::as_utf8(text)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20U || byte == 0x7FU) {
      quoted += fmt::format("\\u{:04x}", byte);
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

int run_info(const std::string& plugin, bool json) {
  host::Effect effect = load_plugin(plugin);
  // Everything is gathered before the first line is printed, so an exception thrown while the
  // plug-in is being asked leaves no half-written report.
  const PluginInfo info = gather(effect);
  if (json) {
    print_json(info);
  } else {
    print_table(info);
  }
  return STATUS_OK;
}

}  // namespace sbhost
