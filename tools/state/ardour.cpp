/*
 * Pulls one plug-in's saved state out of an Ardour session and puts it into a running effect.
 * parse_ardour_plugin feeds the text to expat, whose handlers share one Reader: the stack of open
 * elements tells them where they are, and flags mark the route, processor and chunk they are
 * inside. The handlers gather the plug-ins of the route asked for; choose then picks one or
 * throws. A handler that finds bad input records a message and stops the parser, and the failure
 * is thrown once expat has returned. load_ardour_plugin turns the result into a PluginState for
 * load_state.
 */
#include "tools/state/ardour.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "frame/host_record.h"
#include "tools/common/base64.h"
#include "tools/common/failure.h"
#include "tools/common/json_read.h"
#include "tools/common/number.h"
#include "tools/common/state_load.h"
#include "tools/common/text.h"

namespace sbhost {

namespace {

// Ardour nests a plug-in's state six levels deep; a file nested far deeper
// is no session.
constexpr std::size_t MAX_DEPTH = 256;
// Base64 of the largest chunk, with room for line breaks.
constexpr std::size_t MAX_CHUNK_TEXT = MAX_CHUNK_BYTES / 3 * 4 + 4096;
// The processors' types that are plug-ins, as Ardour names them.
constexpr std::array<std::string_view, 8> PLUGIN_TYPES{"lxvst", "windows-vst", "mac-vst", "vst3",
                                                       "lv2",   "ladspa",      "luaproc", "audiounit"};
constexpr std::string_view LINUX_VST = "lxvst";

// Plug-ins of all the listed kinds are kept, not just those that can be read, because a position
// counts them all.
struct FoundPlugin {
  std::string type;
  ArdourPlugin plugin;
  bool has_state = false;  // a chunk or parameters were seen
};

// What the reader has seen so far. The handlers run inside the C library:
// they throw nothing, and stop the parser with a message instead.
struct Reader {
  XML_Parser parser = nullptr;
  std::string source;
  std::string route;
  std::string error;
  std::vector<std::string> path;  // the open elements' names
  // Names of all the session's routes, so that a missing route can be told from one without
  // plug-ins, and the error can list what there is.
  std::vector<std::string> route_names;
  bool in_route = false;        // inside the route asked for
  std::size_t route_depth = 0;  // its depth
  bool in_plugin = false;       // inside one of its plug-in processors
  bool in_chunk = false;
  std::string chunk_text;
  std::vector<FoundPlugin> plugins;  // of the route asked for, in order

  // Expat may still call a handler after it is stopped, so the first message is kept and later
  // ones are dropped. XML_FALSE makes the stop final: XML_Parse then returns an error, and
  // parse_ardour_plugin throws the message.
  void stop(std::string message) {
    if (error.empty()) {
      error = std::move(message);
    }
    XML_StopParser(parser, XML_FALSE);
  }
  // The size of `plugins` is the current plug-in's number counted from 1, which holds because a
  // plug-in is added before anything about it is checked.
  [[nodiscard]] std::string where() const {
    return fmt::format("{}: line {}: route \"{}\", plug-in {}", source, XML_GetCurrentLineNumber(parser),
                       printable(route), plugins.size());
  }
};

// Expat passes attributes as one flat array, name then value, ended by a null; hence the step of
// 2. An absent attribute gives null, an empty one "".
const char* attribute(const XML_Char** attributes, std::string_view name) {
  for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
    if (name == attributes[i]) {
      return attributes[i + 1];
    }
  }
  return nullptr;
}

// Accepts an id written signed or unsigned, and maps both to the same 32 bits: "4294967295" and
// "-1" each give -1. A missing attribute gives nullopt, as a malformed one does.
std::optional<std::int32_t> code_of(const char* text) {
  const std::optional<std::int64_t> number =
      text == nullptr ? std::nullopt
                      : parse_number<std::int64_t>(text, std::numeric_limits<std::int32_t>::min(),
                                                   std::numeric_limits<std::uint32_t>::max());
  if (!number) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(*number));
}

void start_processor(Reader& reader, const XML_Char** attributes) {
  const char* type = attribute(attributes, "type");
  if (type == nullptr ||
      std::find(PLUGIN_TYPES.begin(), PLUGIN_TYPES.end(), std::string_view(type)) == PLUGIN_TYPES.end()) {
    return;
  }
  FoundPlugin found;
  found.type = type;
  const char* name = attribute(attributes, "name");
  found.plugin.name = name == nullptr ? "" : name;
  const char* active = attribute(attributes, "active");
  // A processor without the attribute counts as active; only the exact text "0" makes it inactive.
  found.plugin.active = active == nullptr || std::string_view(active) != "0";
  // Added before the id is checked, so that where() reports this plug-in's number and not the one
  // before.
  reader.plugins.push_back(std::move(found));
  reader.in_plugin = true;
  if (reader.plugins.back().type == LINUX_VST) {
    const std::optional<std::int32_t> id = code_of(attribute(attributes, "unique-id"));
    if (!id) {
      reader.stop(fmt::format("{}: \"unique-id\" is not a 32-bit number", reader.where()));
      return;
    }
    reader.plugins.back().plugin.unique_id = *id;
  }
}

// Each value is an attribute of its own: param-12="0.5" gives index 12 and value 0.5. Attributes
// without the prefix are passed over.
void read_parameters(Reader& reader, const XML_Char** attributes) {
  ArdourPlugin& plugin = reader.plugins.back().plugin;
  for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
    const std::string_view name = attributes[i];
    if (name.substr(0, 6) != "param-") {
      continue;
    }
    const std::optional<std::int32_t> index =
        parse_number<std::int32_t>(name.substr(6), 0, std::numeric_limits<std::int32_t>::max());
    const NumberRead<double> value = read_number<double>(attributes[i + 1]);
    if (!index) {
      reader.stop(fmt::format("{}: parameters: \"{}\" names no parameter", reader.where(), printable(name)));
      return;
    }
    // The bound is checked while the value is still a double: 1e39 is finite there but does not
    // fit a float. Refusing NaN also keeps the sort below well defined.
    if (value.error != NumberError::NONE || !std::isfinite(value.value) ||
        std::fabs(value.value) > std::numeric_limits<float>::max()) {
      reader.stop(fmt::format(R"({}: parameters: "{}" is "{}", not a finite number)", reader.where(), name,
                              printable(attributes[i + 1])));
      return;
    }
    plugin.params.emplace_back(*index, static_cast<float>(value.value));
  }
  std::sort(plugin.params.begin(), plugin.params.end());
  // Set even when the element lists no values: an empty one still counts as saved state.
  reader.plugins.back().has_state = true;
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& reader = *static_cast<Reader*>(data);
  if (reader.path.size() >= MAX_DEPTH) {
    reader.stop(fmt::format("{}: nested deeper than {} levels", reader.source, MAX_DEPTH));
    return;
  }
  const std::string_view element = name;
  // The path does not hold this element yet, so its size is the element's own depth and its back
  // is the parent. Session is at 0, Routes 1, Route 2, Processor 3, lxvst 4, and chunk or
  // parameters 5, which is route_depth + 3.
  const std::size_t depth = reader.path.size();
  if (element == "Route" && depth == 2 && reader.path[1] == "Routes") {
    const char* route = attribute(attributes, "name");
    reader.route_names.emplace_back(route == nullptr ? "" : route);
    // A route without a name never matches, even when the name asked for is empty.
    reader.in_route = route != nullptr && reader.route == route;
    reader.route_depth = depth;
  } else if (reader.in_route && element == "Processor" && depth == reader.route_depth + 1) {
    start_processor(reader, attributes);
  } else if (reader.in_plugin && reader.plugins.back().type == LINUX_VST && depth == reader.route_depth + 3 &&
             reader.path.back() == "lxvst") {
    if (element == "chunk") {
      reader.in_chunk = true;
      reader.chunk_text.clear();
      // A missing program number means program 0; one that is there but malformed stops the
      // reading.
      const char* program = attribute(attributes, "program");
      const std::optional<std::int32_t> number =
          program == nullptr ? std::optional<std::int32_t>(0)
                             : parse_number<std::int32_t>(program, 0, std::numeric_limits<std::int32_t>::max());
      if (!number) {
        reader.stop(fmt::format("{}: chunk: \"program\" is not a program's number", reader.where()));
        return;
      }
      reader.plugins.back().plugin.program = *number;
    } else if (element == "parameters") {
      read_parameters(reader, attributes);
    }
  }
  // Pushed last, since the tests above need the parent on top; on_end pops first, so both handlers
  // see the same depth for an element.
  reader.path.emplace_back(element);
}

void XMLCALL on_end(void* data, const XML_Char* /*name*/) {
  auto& reader = *static_cast<Reader*>(data);
  reader.path.pop_back();
  const std::size_t depth = reader.path.size();
  if (reader.in_chunk) {
    reader.in_chunk = false;
    // Blanks and line breaks around the text are the file's layout.
    std::string_view text = reader.chunk_text;
    // For a chunk of blanks alone the search returns npos: min() cuts that to the whole length,
    // and in the next line npos + 1 wraps to 0, so the text ends up empty. For "  QUI=\n" the two
    // steps leave "QUI=".
    text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t\r\n")));
    text = text.substr(0, text.find_last_not_of(" \t\r\n") + 1);
    std::optional<Chunk> chunk = base64_decode(text);
    if (!chunk) {
      reader.stop(fmt::format("{}: chunk: not base64 (the standard alphabet, padded, nothing else)", reader.where()));
      return;
    }
    // The limit on the text leaves room for layout, so text within it can still decode to too many
    // bytes.
    if (chunk->size() > MAX_CHUNK_BYTES) {
      reader.stop(fmt::format("{}: chunk: {} bytes, more than the {} MiB a state holds", reader.where(), chunk->size(),
                              MAX_CHUNK_BYTES >> 20U));
      return;
    }
    reader.plugins.back().plugin.chunk = std::move(*chunk);
    reader.plugins.back().has_state = true;
  } else if (reader.in_plugin && depth == reader.route_depth + 1) {
    reader.in_plugin = false;
  } else if (reader.in_route && depth == reader.route_depth) {
    reader.in_route = false;
  }
}

void XMLCALL on_text(void* data, const XML_Char* text, int length) {
  auto& reader = *static_cast<Reader*>(data);
  if (!reader.in_chunk) {
    return;
  }
  // Expat may deliver one element's text in several calls, so the pieces are added up, and the
  // limit is checked before each is appended to keep memory bounded.
  if (reader.chunk_text.size() + static_cast<std::size_t>(length) > MAX_CHUNK_TEXT) {
    reader.stop(fmt::format("{}: chunk: more than the {} MiB a state holds", reader.where(), MAX_CHUNK_BYTES >> 20U));
    return;
  }
  reader.chunk_text.append(text, static_cast<std::size_t>(length));
}

// Entities declared in a document type are how XML files are built to grow
// without end; Ardour writes none.
void XMLCALL on_doctype(void* data, const XML_Char* /*name*/, const XML_Char* /*system*/, const XML_Char* /*public*/,
                        int has_internal_subset) {
  auto& reader = *static_cast<Reader*>(data);
  // A document type without an internal subset passes; expat loads no external entity here, since
  // no handler for them is set.
  if (has_internal_subset != 0) {
    reader.stop(fmt::format("{}: declares a document type of its own, which no Ardour session has", reader.source));
  }
}

// Numbers start at 1 to match --position, as in: 1 "EQ" (lv2), 2 "Synth" (lxvst).
std::string plugin_list(const std::vector<FoundPlugin>& plugins) {
  std::vector<std::string> items;
  for (std::size_t i = 0; i < plugins.size(); ++i) {
    items.push_back(fmt::format("{} \"{}\" ({})", i + 1, printable(plugins[i].plugin.name), plugins[i].type));
  }
  return fmt::format("{}", fmt::join(items, ", "));
}

ArdourPlugin choose(const Reader& reader, std::optional<int> position) {
  const std::string route = fmt::format("{}: route \"{}\"", reader.source, printable(reader.route));
  // Checked first, so that further down an empty plug-in list can only mean a route that has none.
  if (std::find(reader.route_names.begin(), reader.route_names.end(), reader.route) == reader.route_names.end()) {
    std::vector<std::string> names;
    for (const std::string& name : reader.route_names) {
      names.push_back(fmt::format("\"{}\"", printable(name)));
    }
    throw Failure(fmt::format("{}: no such track or bus (the session has {})", route,
                              names.empty() ? std::string("none") : fmt::format("{}", fmt::join(names, ", "))));
  }
  const std::vector<FoundPlugin>& plugins = reader.plugins;
  std::size_t chosen = 0;
  if (position) {
    // Positions start at 1, and callers must keep to that, as one is taken off for the index. With
    // two plug-ins, position 2 picks index 1 and position 3 is refused.
    if (static_cast<std::size_t>(*position) > plugins.size()) {
      throw Failure(fmt::format("{} has {}, not one at --position {}{}{}", route,
                                plural(static_cast<std::int64_t>(plugins.size()), "plug-in"), *position,
                                plugins.empty() ? "" : ": ", plugin_list(plugins)));
    }
    chosen = static_cast<std::size_t>(*position) - 1;
  } else {
    const auto vst_count =
        std::count_if(plugins.begin(), plugins.end(), [](const FoundPlugin& found) { return found.type == LINUX_VST; });
    // None and several are both refused: without a position the choice must be unambiguous. Past
    // this test the search below is sure to find one.
    if (vst_count != 1) {
      throw Failure(fmt::format("{} has {} Linux VST 2 plug-ins{}{}; choose one with --position K", route, vst_count,
                                plugins.empty() ? "" : " among its plug-ins: ", plugin_list(plugins)));
    }
    chosen = static_cast<std::size_t>(
        std::find_if(plugins.begin(), plugins.end(), [](const FoundPlugin& found) { return found.type == LINUX_VST; }) -
        plugins.begin());
  }
  const FoundPlugin& found = plugins[chosen];
  // Can fail only when a position was given, since the other path picks a Linux VST 2 plug-in
  // itself.
  if (found.type != LINUX_VST) {
    throw Failure(fmt::format(R"({}: plug-in {} "{}" is of the kind "{}"; sbhost reads Linux VST 2 plug-ins ("{}"))",
                              route, chosen + 1, printable(found.plugin.name), found.type, LINUX_VST));
  }
  if (!found.has_state) {
    throw Failure(fmt::format("{}: plug-in {} \"{}\" has neither a chunk nor parameter values saved", route, chosen + 1,
                              printable(found.plugin.name)));
  }
  return found.plugin;
}

}  // namespace

ArdourPlugin parse_ardour_plugin(std::string_view session_text, const std::string& source, const std::string& route,
                                 std::optional<int> position) {
  // Owned by a smart pointer because several paths below throw, and the parser must be freed on
  // each of them.
  const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                                             &XML_ParserFree);
  if (!parser) {
    throw Failure("cannot make an XML parser");
  }
  Reader reader;
  reader.parser = parser.get();
  reader.source = source;
  reader.route = route;
  // Expat keeps this bare pointer and hands it to each handler, so the reader must stay in place
  // until parsing ends.
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  // In pieces: the parser counts in int.
  constexpr std::size_t PIECE = std::size_t{1} << 20U;
  std::size_t offset = 0;
  // The body runs once even for empty text, so expat gets its final call and reports the missing
  // root element. A session of 2.5 MiB goes in as 1, 1 and 0.5 MiB, with `last` set on the third.
  do {
    const std::size_t length = std::min(PIECE, session_text.size() - offset);
    const bool last = offset + length == session_text.size();
    if (XML_Parse(parser.get(), session_text.data() + offset, static_cast<int>(length), last ? XML_TRUE : XML_FALSE) !=
        XML_STATUS_OK) {
      // After a stop, expat's own error says just that parsing was aborted, so the handler's
      // message goes first.
      if (!reader.error.empty()) {
        throw Failure(reader.error);
      }
      throw Failure(fmt::format("{}: line {}: not an XML file: {}", source, XML_GetCurrentLineNumber(parser.get()),
                                XML_ErrorString(XML_GetErrorCode(parser.get()))));
    }
    offset += length;
  } while (offset < session_text.size());
  return choose(reader, position);
}

ArdourPlugin read_ardour_plugin(const std::string& session, const std::string& route, std::optional<int> position) {
  return parse_ardour_plugin(read_bounded_file(session, "Ardour session", "an Ardour session", MAX_SESSION_BYTES),
                             session, route, position);
}

// A chunk takes precedence: when there is one, any parsed values are ignored. The id and the
// active flag are not used here, so comparing the id with the effect's is left to the caller.
void load_ardour_plugin(host::Effect& effect, const ArdourPlugin& plugin) {
  PluginState load;
  const frame::HostRecord& record = effect.record();
  load.plugin.param_count = record.param_count;
  load.plugin.program_count = record.program_count;
  if (plugin.chunk) {
    // Ardour saves the bank chunk and no values beside it: the chunk holds
    // them.
    load.bank_chunk = plugin.chunk;
    load.program = plugin.program;
  } else {
    // Ardour saves no program beside values; a parameter it left out keeps
    // the fresh instance's value.
    load.program = -1;
    // One entry for each parameter, in order, so that an entry's place in the list is its index
    // and the saved values can be written straight over it.
    for (std::int32_t index = 0; index < record.param_count; ++index) {
      load.params.push_back({{}, effect.get_param(index), {}});
    }
    for (const auto& [index, value] : plugin.params) {
      // Values for parameters this instance does not have are skipped: with 4 parameters, a saved
      // index 1 is used and a saved index 6 is not.
      if (index < record.param_count) {
        load.params[static_cast<std::size_t>(index)].value = value;
      }
    }
  }
  load_state(effect, load);
}

}  // namespace sbhost
