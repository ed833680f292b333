// What a scan's child reports of one library, and the verdict on it. The
// child writes a line of JSON at each stage it reaches; the parent reads
// them back as data and, with how the child ended, judges in one pure
// function, so that a crash while closing is never taken for success.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/common/child.h"

namespace sbhost {

struct LoadedPlugin {
  std::int32_t unique_id = 0;
  std::int32_t inputs = 0;
  std::int32_t outputs = 0;
  std::int32_t params = 0;
};

struct ChildReport {
  std::optional<LoadedPlugin> loaded;  // loaded and opened: what its record says
  bool closed = false;                 // then closed and unloaded as well
  std::optional<std::string> error;    // why it could not be loaded
  bool not_plugin = false;             // the error: it exports no plug-in entry
};

// The lines the child writes, one a stage.
std::string loaded_line(const LoadedPlugin& plugin);
std::string closed_line();
std::string error_line(const std::string& reason, bool not_plugin = false);

// The report in the child's lines; what is not a whole line of the kinds
// above (a child cut short, a plug-in that wrote into the pipe) is left out.
ChildReport read_report(std::string_view text);

struct ScanVerdict {
  bool ok = false;
  std::string result;  // "ok", or why not
  std::optional<LoadedPlugin> plugin;
  bool not_plugin = false;  // not ok, but no failure either: no plug-in entry at all
};

ScanVerdict scan_verdict(const ChildEnd& end, const ChildReport& report, double timeout_seconds);

}  // namespace sbhost
