// The module's one export. C++ reserves the name `main`, so the function has
// another name here and reaches the symbol table as `main`: through an
// assembler label on ELF, through the module definition file on Windows.
#include "frame/effect_base.h"
#include "frame/entry.h"

namespace frame {

HostRecord* plugin_main(HostCallback host) noexcept {
  try {
    if (host(nullptr, HOST_VERSION, 0, 0, nullptr, 0.0F) == 0) {
      return nullptr;
    }
    EffectBase* effect = create_effect(host);
    return effect == nullptr ? nullptr : effect->record_address();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace frame

#if defined(_WIN32)
#include <windows.h>

extern "C" frame::HostRecord* vst_main(frame::HostCallback host) { return frame::plugin_main(host); }

// The loader's attach and detach hook: nothing to set up or tear down.
extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD /*reason*/, LPVOID /*reserved*/) { return TRUE; }
#else
extern "C" __attribute__((visibility("default"))) frame::HostRecord* vst_main(frame::HostCallback host) __asm__("main");
extern "C" frame::HostRecord* vst_main(frame::HostCallback host) { return frame::plugin_main(host); }
#endif
