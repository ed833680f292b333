// What a plug-in is, read once into plain data on an instance of its own,
// which is closed again before anything is decided or rendered: nothing a
// plug-in keeps of the look-ups can reach a render.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sbhost {

struct ParamDescription {
  std::string title;  // the texts as the plug-in wrote them, blanks included
  std::string unit;
  float value = 0.0F;  // as the plug-in starts
  std::string text;
};

struct PluginDescription {
  std::string path;  // the library, absolute
  std::int32_t magic = 0;
  std::int32_t unique_id = 0;
  std::int32_t version = 0;
  std::int32_t inputs = 0;
  std::int32_t outputs = 0;
  std::int32_t flags = 0;
  // As the plug-in reports it once switched on: some know it only then.
  std::int32_t initial_delay = 0;
  std::int32_t program_count = 0;
  std::int32_t param_count = 0;
  std::int32_t current_program = 0;
  std::vector<std::string> programs;  // every program's name
  std::vector<ParamDescription> params;
  // Whether the record has each processing entry at all.
  bool has_replacing = true;
  bool has_adding = true;

  [[nodiscard]] std::vector<std::string> titles() const;
};

// Loads the plug-in at `plugin` (the default one when empty), reads the
// record, the program names and each parameter, switches it on at
// `sample_rate` and `block` for its delay, and closes it. Throws Failure
// when it cannot be loaded.
PluginDescription describe(const std::string& plugin, float sample_rate, std::int32_t block);

}  // namespace sbhost
