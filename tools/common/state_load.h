// A state between a live effect and the document: read from it, and loaded
// into it.
#pragma once

#include "host/plugin_host.h"
#include "tools/common/state_document.h"

namespace sbhost {

// What `effect` holds now: its identity, program, program names, values
// with their titles and texts, and, where its flags say it exchanges
// programs as chunks, its bank chunk and its current program's. Throws
// Failure for a chunk over MAX_CHUNK_BYTES.
PluginState capture_state(host::Effect& effect);

// Loads what state_to_load() left of a state, in this order: its chunk (a
// bank's or a program's), then its program where the plug-in has it and
// is not on it already, then each value that the plug-in does not read
// already.
void load_state(host::Effect& effect, const PluginState& load);

}  // namespace sbhost
