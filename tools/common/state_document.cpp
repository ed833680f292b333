/*
 * Turns a plug-in's state into its JSON document and back, and cuts a state that was read down to
 * what one plug-in can take. Reading runs from read_state_file through parse_state_json to
 * read_state, which passes each part to a helper that checks it before converting it. The identity
 * is read before the lists, because its counts set how long they must be. A context string grows
 * on the way down, so a Failure names the file and the key. The result goes through state_to_load,
 * and state_load_text and state_load_json describe what that leaves. Nothing is shared between
 * calls.
 */
#include "tools/common/state_document.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "frame/host_record.h"
#include "tools/common/base64.h"
#include "tools/common/failure.h"
#include "tools/common/json_read.h"
#include "tools/common/text.h"

namespace sbhost {

namespace {

using nlohmann::json;

// "size" counts the decoded bytes, not the characters: 12 bytes are written as size 12 beside 16
// characters of base64. json_chunk compares the two when the document is read back.
Json chunk_json(const Chunk& chunk) { return {{"size", chunk.size()}, {"base64", base64_encode(chunk)}}; }

std::int32_t json_count(const json& object, const char* key, std::int32_t lowest, const std::string& context) {
  const json& value = required(object, key, context);
  // The type is tested first because get() throws the library's own exception for a text or a
  // list, and the message would lose the key. The comparison is made in 64 bits, so 2147483648 is
  // refused instead of wrapping to a negative count. A number written as 1.0 is a float to the
  // library and is refused too.
  if (!value.is_number_integer() || value.get<std::int64_t>() < lowest ||
      value.get<std::int64_t>() > std::numeric_limits<std::int32_t>::max()) {
    throw Failure(fmt::format(R"({}: "{}" {} is not a whole number from {} to {})", context, key, json_shown(value),
                              lowest, std::numeric_limits<std::int32_t>::max()));
  }
  return value.get<std::int32_t>();
}

std::string json_string(const json& object, const char* key, const std::string& context) {
  const json& value = required(object, key, context);
  if (!value.is_string()) {
    throw Failure(fmt::format(R"({}: "{}" {} is not a text)", context, key, json_shown(value)));
  }
  return value.get<std::string>();
}

// "unique_id_text" is the one key here that may be left out: it is looked up with find(), the
// others through required().
PluginIdentity json_identity(const json& plugin, const std::string& context) {
  check_keys(plugin, {"unique_id", "unique_id_text", "version", "library", "parameters", "programs"}, context);
  const json& id = required(plugin, "unique_id", context);
  // The code is a 32-bit pattern: negative where its first character's top
  // bit is set.
  if (!id.is_number_integer() || id.get<std::int64_t>() < std::numeric_limits<std::int32_t>::min() ||
      id.get<std::int64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    throw Failure(fmt::format(R"({}: "unique_id" {} is not a 32-bit number)", context, json_shown(id)));
  }
  PluginIdentity identity;
  // Both spellings of a code end as the same signed value: 4294967295, the unsigned form
  // state_json writes, and -1 both become -1. The detour through the unsigned type keeps the low
  // 32 bits as they are.
  identity.unique_id = static_cast<std::int32_t>(static_cast<std::uint32_t>(id.get<std::int64_t>()));
  // Written for people; the number is what counts, and the two must agree.
  if (const auto text = plugin.find("unique_id_text");
      text != plugin.end() && (!text->is_string() || *text != four_char_text(identity.unique_id))) {
    throw Failure(fmt::format(R"({}: "unique_id_text" {} is not "{}", the characters of "unique_id")", context,
                              json_shown(*text), four_char_text(identity.unique_id)));
  }
  const json& version = required(plugin, "version", context);
  // The version is a plain signed number with one spelling, so 4294967295 is refused here although
  // "unique_id" takes it.
  if (!version.is_number_integer() || version.get<std::int64_t>() < std::numeric_limits<std::int32_t>::min() ||
      version.get<std::int64_t>() > std::numeric_limits<std::int32_t>::max()) {
    throw Failure(fmt::format(R"({}: "version" {} is not a 32-bit number)", context, json_shown(version)));
  }
  identity.version = version.get<std::int32_t>();
  identity.library = name_bytes(json_string(plugin, "library", context));
  // Zero is a valid count, a negative one is not. read_state and json_params cast these counts to
  // size_t to compare them with list lengths, where a negative one would turn into a huge number.
  identity.param_count = json_count(plugin, "parameters", 0, context);
  identity.program_count = json_count(plugin, "programs", 0, context);
  return identity;
}

float json_value(const json& value, const std::string& context) {
  if (!value.is_number() || !std::isfinite(value.get<double>())) {
    throw Failure(fmt::format("{}: value {} is not a finite number", context, json_shown(value)));
  }
  const double number = value.get<double>();
  // Tested before the cast, since converting a double outside float's range is undefined. 1e39 is
  // a finite double but exceeds the largest float, about 3.4e38, and stops here; 0.1 passes and is
  // rounded to the nearest float.
  if (std::fabs(number) > std::numeric_limits<float>::max()) {
    throw Failure(fmt::format("{}: value {} is beyond the range of a 32-bit float", context, json_shown(value)));
  }
  return static_cast<float>(number);
}

std::vector<ParamState> json_params(const json& params, std::int32_t count, const std::string& source) {
  const std::string context = source + ": parameters";
  if (!params.is_array() || params.size() != static_cast<std::size_t>(count)) {
    throw Failure(fmt::format(R"({}: expected a list of {} (the plug-in's "parameters"), found {})", context,
                              plural(count, "parameter"), json_shown(params)));
  }
  std::vector<ParamState> states;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const std::string where = fmt::format("{}[{}]", context, i);
    const json& param = params[i];
    check_keys(param, {"index", "title", "value", "text"}, where);
    const json& index = required(param, "index", where);
    // ParamState has no index of its own: the position in the returned list is the parameter's
    // number, and load_state sets values by it. An entry out of place, repeated or skipped would
    // send values to the wrong parameters.
    if (!index.is_number_integer() || index.get<std::int64_t>() != static_cast<std::int64_t>(i)) {
      throw Failure(fmt::format(R"({}: "index" {} is not {}: the parameters are listed in index order)", where,
                                json_shown(index), i));
    }
    ParamState state;
    state.value = json_value(required(param, "value", where), where);
    // Title and text may be missing and then stay empty; only the index and the value are
    // required.
    if (param.contains("title")) {
      state.title = json_string(param, "title", where);
    }
    if (param.contains("text")) {
      state.text = json_string(param, "text", where);
    }
    states.push_back(std::move(state));
  }
  return states;
}

Chunk json_chunk(const json& chunk, const std::string& context) {
  check_keys(chunk, {"size", "base64"}, context);
  const json& size = required(chunk, "size", context);
  // The parser stores a whole number without a minus sign as unsigned, so this one test refuses
  // -1, 12.0 and a text alike.
  if (!size.is_number_unsigned() || size.get<std::uint64_t>() > MAX_CHUNK_BYTES) {
    throw Failure(fmt::format(R"({}: "size" {} is not a number of bytes from 0 to {} ({} MiB))", context,
                              json_shown(size), MAX_CHUNK_BYTES, MAX_CHUNK_BYTES >> 20U));
  }
  const std::string text = json_string(chunk, "base64", context);
  // Four characters hold three bytes: a longer text is refused before it
  // is decoded.
  if (text.size() / 4 * 3 > MAX_CHUNK_BYTES + 2) {
    // The 2 added to the limit allows for padding. 8388608 bytes take 2796203 groups of four
    // characters, which count as 8388609 bytes here and pass; one group more counts as 8388612,
    // above 8388610, and is refused.
    throw Failure(fmt::format(R"({}: "base64" holds more than {} MiB)", context, MAX_CHUNK_BYTES >> 20U));
  }
  std::optional<Chunk> bytes = base64_decode(text);
  if (!bytes) {
    throw Failure(fmt::format(R"({}: "base64" is not base64 (the standard alphabet, padded, nothing else): {})",
                              context, json_shown(chunk.at("base64"))));
  }
  // "size" was held to MAX_CHUNK_BYTES above, so equality also bounds the decoded bytes exactly,
  // which the estimate from the text's length does not.
  if (bytes->size() != size.get<std::uint64_t>()) {
    throw Failure(fmt::format(R"({}: "base64" holds {} bytes, not the {} of "size")", context, bytes->size(),
                              size.get<std::uint64_t>()));
  }
  // Moved out of the optional, as returning *bytes alone would copy the whole chunk.
  return std::move(*bytes);
}

PluginState read_state(const json& document, const std::string& source) {
  check_keys(document, {"format", "version", "plugin", "program", "programs", "parameters", "chunks"}, source);
  const json& format = required(document, "format", source);
  // Comparing JSON of another type is not an error, only unequal: a number as "format" or a text
  // as "version" ends in the Failure below it.
  if (format != STATE_FORMAT) {
    throw Failure(fmt::format(R"({}: "format" {} is not "{}": not a state file of sbhost's)", source,
                              json_shown(format), STATE_FORMAT));
  }
  const json& version = required(document, "version", source);
  if (version != STATE_VERSION) {
    throw Failure(fmt::format(R"({}: "version" {} is not {}, the only version this sbhost reads)", source,
                              json_shown(version), STATE_VERSION));
  }
  PluginState state;
  state.source = source;
  state.plugin = json_identity(required(document, "plugin", source), source + ": plugin");
  state.program = json_count(document, "program", 0, source);
  // A plug-in without programs still has program 0 in its state, hence the floor of 1. With 16
  // programs, 0 to 15 pass.
  if (state.program >= std::max(state.plugin.program_count, 1)) {
    throw Failure(fmt::format(R"({}: "program" {} is not one of the plug-in's {})", source, state.program,
                              plural(state.plugin.program_count, "program")));
  }
  const json& programs = required(document, "programs", source);
  if (!programs.is_array() || programs.size() != static_cast<std::size_t>(state.plugin.program_count)) {
    throw Failure(fmt::format(R"({}: programs: expected a list of {} names (the plug-in's "programs"), found {})",
                              source, state.plugin.program_count, json_shown(programs)));
  }
  for (std::size_t i = 0; i < programs.size(); ++i) {
    if (!programs[i].is_string()) {
      throw Failure(fmt::format("{}: programs[{}]: {} is not a name", source, i, json_shown(programs[i])));
    }
    state.programs.push_back(programs[i].get<std::string>());
  }
  state.params = json_params(required(document, "parameters", source), state.plugin.param_count, source);
  // The key is optional, and so is each chunk within it. Both may be present; state_to_load
  // chooses between them.
  if (const auto chunks = document.find("chunks"); chunks != document.end()) {
    const std::string context = source + ": chunks";
    check_keys(*chunks, {"bank", "program"}, context);
    if (chunks->contains("bank")) {
      state.bank_chunk = json_chunk(chunks->at("bank"), context + ".bank");
    }
    if (chunks->contains("program")) {
      state.program_chunk = json_chunk(chunks->at("program"), context + ".program");
    }
  }
  return state;
}

}  // namespace

// Only the file name is kept, so the same library in another folder gives an equal identity.
PluginIdentity identity_of(const PluginDescription& plugin) {
  return {plugin.unique_id, plugin.version, std::filesystem::path(plugin.path).filename().string(), plugin.param_count,
          plugin.program_count};
}

// The id is shown unsigned, as state_json writes it, so a message can be matched against the file.
std::string identity_text(const PluginIdentity& identity) {
  return fmt::format("{} ({}), version {}, {}, {}, {}", four_char_text(identity.unique_id),
                     static_cast<std::uint32_t>(identity.unique_id), identity.version, printable(identity.library),
                     plural(identity.param_count, "parameter"), plural(identity.program_count, "program"));
}

// The counts come from the identity and the lists from the state's own vectors. They must agree
// before the call: nothing here compares them, and read_state refuses a document where they
// differ.
Json state_json(const PluginState& state) {
  Json programs = Json::array();
  for (const std::string& name : state.programs) {
    programs.push_back(json_text(name));
  }
  Json params = Json::array();
  for (std::size_t i = 0; i < state.params.size(); ++i) {
    const ParamState& param = state.params[i];
    params.push_back({{"index", i},
                      {"title", json_text(param.title)},
                      {"value", json_float(param.value)},
                      {"text", json_text(param.text)}});
  }
  Json document = {{"format", STATE_FORMAT},
                   {"version", STATE_VERSION},
                   {"plugin",
                    {{"unique_id", static_cast<std::uint32_t>(state.plugin.unique_id)},
                     {"unique_id_text", four_char_text(state.plugin.unique_id)},
                     {"version", state.plugin.version},
                     {"library", json_path(state.plugin.library)},
                     {"parameters", state.plugin.param_count},
                     {"programs", state.plugin.program_count}}},
                   {"program", state.program},
                   {"programs", programs},
                   {"parameters", params}};
  // With neither chunk the key is left out altogether, which read_state takes as no chunks.
  if (state.bank_chunk || state.program_chunk) {
    Json chunks = Json::object();
    if (state.bank_chunk) {
      chunks["bank"] = chunk_json(*state.bank_chunk);
    }
    if (state.program_chunk) {
      chunks["program"] = chunk_json(*state.program_chunk);
    }
    document["chunks"] = chunks;
  }
  return document;
}

PluginState parse_state_json(std::string_view text, const std::string& source) {
  try {
    // A Failure thrown inside passes through with its own message. Only the JSON library's
    // exceptions are reworded, so callers need to handle one type.
    return read_state(parse_json_document(text, source), source);
  } catch (const json::exception& e) {
    // Drop the library's "[json.exception.out_of_range.406] " prefix.
    const std::string_view message = e.what();
    // The view points into the exception's own text, so it is used up inside this handler. A
    // message without the bracket is shown whole.
    const auto bracket = message.find("] ");
    throw Failure(fmt::format("{}: {}: {}", source,
                              e.id == 406 ? "a number beyond any finite value" : "cannot read the state",
                              bracket == std::string_view::npos ? message : message.substr(bracket + 2)));
  }
}

PluginState read_state_file(const std::string& path) {
  return parse_state_json(read_bounded_file(path, "state file", "a state file", MAX_STATE_FILE_BYTES), path);
}

namespace {

// The same bounds load_state applies before it selects a program. After state_to_load the count is
// the receiving plug-in's: program 12 of a 16-program state is not loaded into a plug-in with 8.
// Program 0 of a plug-in with no programs is not loaded either.
bool loads_program(const PluginState& load) { return load.program >= 0 && load.program < load.plugin.program_count; }

}  // namespace

std::string state_load_text(const PluginState& load) {
  std::vector<std::string> parts;
  // The bank is tested first, in the order load_state uses, so the text names the chunk that would
  // be sent.
  if (load.bank_chunk) {
    parts.push_back(
        fmt::format("the bank chunk of {}", plural(static_cast<std::int64_t>(load.bank_chunk->size()), "byte")));
  } else if (load.program_chunk) {
    parts.push_back(
        fmt::format("the program chunk of {}", plural(static_cast<std::int64_t>(load.program_chunk->size()), "byte")));
  }
  if (loads_program(load)) {
    parts.push_back(fmt::format("program {}", load.program));
  }
  parts.push_back(plural(static_cast<std::int64_t>(load.params.size()), "value"));
  return fmt::format("{}: {}", printable(load.source, std::string::npos), fmt::join(parts, ", "));
}

Json state_load_json(const PluginState& load) {
  // Chunk and program stay null when nothing is loaded, so the keys are present in either case.
  Json chunk = nullptr;
  if (load.bank_chunk || load.program_chunk) {
    chunk = {{"kind", load.bank_chunk ? "bank" : "program"},
             {"size", load.bank_chunk ? load.bank_chunk->size() : load.program_chunk->size()}};
  }
  Json values = Json::array();
  for (const ParamState& param : load.params) {
    values.push_back(json_float(param.value));
  }
  return {{"path", json_text(load.source)},
          {"chunk", chunk},
          {"program", loads_program(load) ? Json(load.program) : Json(nullptr)},
          {"values", values}};
}

PluginState state_to_load(const PluginState& state, const PluginDescription& plugin, bool any_plugin) {
  const PluginIdentity identity = identity_of(plugin);
  // Only the id and the parameter count decide. A different version, library name or number of
  // programs is accepted without the override.
  if (!any_plugin &&
      (state.plugin.unique_id != identity.unique_id || state.plugin.param_count != identity.param_count)) {
    throw Failure(fmt::format("{} is the state of {}, not of this plug-in, {}; --state-any-plugin loads it anyway",
                              state.source, identity_text(state.plugin), identity_text(identity)));
  }
  PluginState load;
  // The plug-in's own counts bound what is loaded.
  load.plugin = identity;
  load.source = state.source;
  if ((plugin.flags & frame::FLAG_CHUNK_PROGRAMS) != 0) {
    load.bank_chunk = state.bank_chunk;
    // At most one chunk is left: the program's is kept only when the state has no bank chunk.
    // Without the flag both stay unset, and only the program and the values load.
    load.program_chunk = state.bank_chunk ? std::nullopt : state.program_chunk;
  }
  // Copied without a check against the plug-in's count; loads_program and load_state test it where
  // it is used.
  load.program = state.program;
  load.programs = state.programs;
  // Stops at the shorter of the two lists. With any_plugin, 6 values for a plug-in of 4 parameters
  // load the first 4, and for one of 9 the last 3 are left alone. The floor of 0 keeps a negative
  // count from becoming a huge size_t.
  for (std::size_t i = 0; i < state.params.size() && i < static_cast<std::size_t>(std::max(plugin.param_count, 0));
       ++i) {
    load.params.push_back(state.params[i]);
  }
  return load;
}

}  // namespace sbhost
