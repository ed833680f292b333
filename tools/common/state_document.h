// A plug-in's state as a file: the document that `sbhost state save`
// writes, `state show` prints and `render --state` loads.
//   {"format": "sbhost-state", "version": 1,
//    "plugin": {"unique_id": 1383478578, "unique_id_text": "Rv52", "version": 1,
//               "library": "sine_boost.so", "parameters": 6, "programs": 16},
//    "program": 0,
//    "programs": ["Init 1", ...],
//    "parameters": [{"index": 0, "title": "Sin Min", "value": 0.25, "text": "..."}, ...],
//    "chunks": {"bank": {"size": 12, "base64": "..."}, "program": {"size": 12, "base64": "..."}}}
// "chunks" is there only for a plug-in whose flags say it exchanges
// programs as chunks. Titles and texts are for people; the values, the
// program and the chunks are what is loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/describe.h"
#include "tools/common/json.h"

namespace sbhost {

constexpr std::string_view STATE_FORMAT = "sbhost-state";
constexpr int STATE_VERSION = 1;
// Far more than the chunks of Debian's effects (kilobytes); a state file is
// read whole, and a chunk is held twice while it is checked.
constexpr std::size_t MAX_CHUNK_BYTES = std::size_t{8} << 20;
// Two chunks in base64 and the parameters' texts.
constexpr std::int64_t MAX_STATE_FILE_BYTES = std::int64_t{32} << 20;

// What a state was made for.
struct PluginIdentity {
  std::int32_t unique_id = 0;
  std::int32_t version = 0;
  std::string library;  // the file's name, without its folder
  std::int32_t param_count = 0;
  std::int32_t program_count = 0;

  friend bool operator==(const PluginIdentity&, const PluginIdentity&) = default;
};

struct ParamState {
  std::string title;
  float value = 0.0F;
  std::string text;
};

using Chunk = std::vector<unsigned char>;

struct PluginState {
  PluginIdentity plugin;
  std::int32_t program = 0;
  std::vector<std::string> programs;
  std::vector<ParamState> params;
  std::optional<Chunk> bank_chunk;
  std::optional<Chunk> program_chunk;
  // The file it was read from, for messages; empty for one just made.
  std::string source;
};

PluginIdentity identity_of(const PluginDescription& plugin);

// "Rv52 (1383478578), version 1, sine_boost.so, 6 parameters, 16 programs".
std::string identity_text(const PluginIdentity& identity);

// The document as `state save` writes it.
Json state_json(const PluginState& state);

// Throws Failure naming `source` and the key for anything but a document
// of this format and version: unknown or missing keys, a value that is not
// a finite 32-bit float, base64 that is not canonical, a chunk over
// MAX_CHUNK_BYTES or whose size is not the one stated, parameters that are
// not listed in index order, counts that differ from the plug-in's.
PluginState parse_state_json(std::string_view text, const std::string& source);
// The same of a regular file of at most MAX_STATE_FILE_BYTES.
PluginState read_state_file(const std::string& path);

// What of `state` a plug-in described as `plugin` takes, in the order
// loaded: a chunk (the bank's, else the program's) only where the plug-in's
// flags say it takes chunks; the program where it has that many; the
// values of the parameters it has. Throws Failure with both identities when
// the unique id or the parameter count differs, unless `any_plugin`.
PluginState state_to_load(const PluginState& state, const PluginDescription& plugin, bool any_plugin);

// What a render loads of state_to_load()'s result, for its dry run: "FILE:
// the bank chunk of 12 bytes, program 0, 6 values".
std::string state_load_text(const PluginState& load);
Json state_load_json(const PluginState& load);

}  // namespace sbhost
