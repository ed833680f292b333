#include "tools/common/describe.h"

#include "frame/host_record.h"
#include "host/plugin_host.h"
#include "tools/common/failure.h"
#include "tools/common/plugin_path.h"

namespace sbhost {

namespace {

// The effect names only its current program, so this selects each in turn
// and then the one that was current again. `count` is the count checked on
// load: a plug-in may change the record's while it is asked.
std::vector<std::string> program_names(host::Effect& effect, std::int32_t count) {
  const std::int32_t current = effect.program();
  std::vector<std::string> names;
  for (std::int32_t index = 0; index < count; ++index) {
    effect.set_program(index);
    names.push_back(effect.program_name());
  }
  effect.set_program(current);
  return names;
}

}  // namespace

std::vector<std::string> PluginDescription::titles() const {
  std::vector<std::string> names;
  names.reserve(params.size());
  for (const ParamDescription& param : params) {
    names.push_back(param.title);
  }
  return names;
}

PluginDescription describe(const std::string& plugin, float sample_rate, std::int32_t block) {
  host::Effect effect = load_plugin(plugin);
  const frame::HostRecord& record = effect.record();
  const std::int32_t program_count = record.program_count;
  const std::int32_t param_count = record.param_count;
  PluginDescription description{effect.library_path(),
                                record.magic,
                                record.unique_id,
                                record.version,
                                record.input_count,
                                record.output_count,
                                record.flags,
                                0,
                                program_count,
                                param_count,
                                effect.program(),
                                program_names(effect, program_count),
                                {}};
  for (std::int32_t index = 0; index < param_count; ++index) {
    description.params.push_back(
        {effect.param_title(index), effect.param_unit(index), effect.get_param(index), effect.param_text(index)});
  }
  // A host announces the stream before it switches the effect on; some
  // plug-ins know their delay only then.
  effect.start(sample_rate, block);
  description.initial_delay = record.initial_delay;
  description.has_replacing = record.process_replace_fn != nullptr;
  description.has_adding = record.process_add_fn != nullptr;
  effect.close();
  return description;
}

}  // namespace sbhost
