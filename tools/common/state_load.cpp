#include "tools/common/state_load.h"

#include <bit>
#include <cstdint>
#include <filesystem>

#include <fmt/format.h>

#include "frame/host_record.h"
#include "tools/common/failure.h"

namespace sbhost {

namespace {

Chunk chunk_of(host::Effect& effect, bool current_program_only) {
  std::optional<Chunk> chunk = effect.get_chunk(current_program_only, MAX_CHUNK_BYTES);
  if (!chunk) {
    throw Failure(fmt::format("the plug-in's {} chunk is larger than a state holds ({} MiB)",
                              current_program_only ? "program" : "bank", MAX_CHUNK_BYTES >> 20U));
  }
  return std::move(*chunk);
}

}  // namespace

PluginState capture_state(host::Effect& effect) {
  const frame::HostRecord& record = effect.record();
  PluginState state;
  state.plugin = {record.unique_id, record.version, std::filesystem::path(effect.library_path()).filename().string(),
                  record.param_count, record.program_count};
  // The chunks first: asking for program names selects each program in
  // turn, and a plug-in may keep only some of its state across that.
  if ((record.flags & frame::FLAG_CHUNK_PROGRAMS) != 0) {
    state.bank_chunk = chunk_of(effect, false);
    state.program_chunk = chunk_of(effect, true);
  }
  state.program = effect.program();
  for (std::int32_t index = 0; index < record.param_count; ++index) {
    state.params.push_back({effect.param_title(index), effect.get_param(index), effect.param_text(index)});
  }
  // The effect names only its current program. One alone is not selected
  // again: some plug-ins load a program's defaults when it is.
  if (record.program_count == 1) {
    state.programs.push_back(effect.program_name());
    return state;
  }
  for (std::int32_t index = 0; index < record.program_count; ++index) {
    effect.set_program(index);
    state.programs.push_back(effect.program_name());
  }
  if (record.program_count > 0) {
    effect.set_program(state.program);
  }
  return state;
}

void load_state(host::Effect& effect, const PluginState& load) {
  if (load.bank_chunk) {
    effect.set_chunk(*load.bank_chunk, false);
  } else if (load.program_chunk) {
    effect.set_chunk(*load.program_chunk, true);
  }
  // Only what the plug-in does not hold already. Some load a program's
  // stored values whenever it is selected, even the current one; many turn
  // a value into their own units and back, and one sent again may come back
  // moved by a unit in the last place, in the sound and in the next chunk.
  if (load.program >= 0 && load.program < load.plugin.program_count && effect.program() != load.program) {
    effect.set_program(load.program);
  }
  for (std::size_t index = 0; index < load.params.size(); ++index) {
    const auto param = static_cast<std::int32_t>(index);
    const float value = load.params[index].value;
    if (std::bit_cast<std::uint32_t>(effect.get_param(param)) != std::bit_cast<std::uint32_t>(value)) {
      effect.set_param(param, value);
    }
  }
}

}  // namespace sbhost
