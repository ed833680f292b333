// The plain C functions whose addresses the record holds, and the module's
// entry. No C++ exception ever leaves one of them.
#pragma once

#include "frame/host_record.h"

namespace frame {

extern "C" {
std::intptr_t dispatch_entry(HostRecord* effect, std::int32_t opcode, std::int32_t index, std::intptr_t value,
                             void* ptr, float opt);
void process_add_entry(HostRecord* effect, float** inputs, float** outputs, std::int32_t frames);
void process_replace_entry(HostRecord* effect, float** inputs, float** outputs, std::int32_t frames);
void set_param_entry(HostRecord* effect, std::int32_t index, float value);
float get_param_entry(HostRecord* effect, std::int32_t index);
}

// Made by the concrete effect; null when it cannot be allocated. Never throws.
EffectBase* create_effect(HostCallback host) noexcept;

// What the exported `main` does (built into the module only, beside the
// effect it makes): asks the host's version, makes one effect
// and answers its record, or null.
HostRecord* plugin_main(HostCallback host) noexcept;

}  // namespace frame
