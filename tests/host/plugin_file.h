// The built plug-in, for the host-level tests.
#pragma once

#include "host/plugin_host.h"

namespace test_host {

inline const char* plugin_path() { return SB_PLUGIN_PATH; }

}  // namespace test_host
