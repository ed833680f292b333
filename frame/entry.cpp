#include "frame/entry.h"

#include "frame/effect_base.h"

namespace frame {

// Every entry trusts its record (a live one that `main` returned) and keeps
// any C++ exception on this side of the C boundary.

extern "C" std::intptr_t dispatch_entry(HostRecord* effect, std::int32_t opcode, std::int32_t index,
                                        std::intptr_t value, void* ptr, float opt) {
  EffectBase* object = effect->effect_object;
  if (opcode == OP_CLOSE) {
    // The host lets go of the record now, whatever the close hook does.
    try {
      object->dispatch(OP_CLOSE, index, value, ptr, opt);
    } catch (...) {
    }
    delete object;
    return 1;
  }
  try {
    return object->dispatch(opcode, index, value, ptr, opt);
  } catch (...) {
    return 0;
  }
}

extern "C" void process_add_entry(HostRecord* effect, float** inputs, float** outputs, std::int32_t frames) {
  try {
    effect->effect_object->process_add(inputs, outputs, frames);
  } catch (...) {
  }
}

extern "C" void process_replace_entry(HostRecord* effect, float** inputs, float** outputs, std::int32_t frames) {
  try {
    effect->effect_object->process_replace(inputs, outputs, frames);
  } catch (...) {
  }
}

extern "C" void set_param_entry(HostRecord* effect, std::int32_t index, float value) {
  try {
    effect->effect_object->set_param(index, value);
  } catch (...) {
  }
}

extern "C" float get_param_entry(HostRecord* effect, std::int32_t index) {
  try {
    return effect->effect_object->get_param(index);
  } catch (...) {
    return 0.0F;
  }
}

}  // namespace frame
