// What a render announces before it runs: the plan as lines for a person
// or as JSON for scripts. The texts the plug-in gives for the values the
// plan sets are read on an instance of their own, which is then closed, so
// that nothing a plug-in keeps of those calls reaches the render.
#pragma once

#include <string>
#include <vector>

#include "tools/common/json.h"
#include "tools/render/plan.h"

namespace sbhost {

struct ShownValues {
  struct Setting {
    float value = 0.0F;  // as the plug-in reads it back after every setting
    std::string text;
  };
  std::vector<Setting> settings;  // one per plan.settings
  // One per lane: its texts with every lane at its first or its last
  // point, since a text may depend on the other parameters.
  std::vector<std::string> first_texts;
  std::vector<std::string> last_texts;
};

// Loads the plan's plug-in, sets what the plan sets and reads the values and
// texts back; nothing is loaded when the plan sets nothing.
ShownValues read_shown_values(const RenderPlan& plan);

// One line per item, as the render prints them.
std::string plan_text(const RenderPlan& plan, const ShownValues& values);

Json plan_json(const RenderPlan& plan, const ShownValues& values);

// One warning for each setting and each lane that sends a value outside
// 0-1 (still sent as given: hosts may), with the reading the user most
// likely meant where the plug-in's own text confirms it: "50" where the
// text at 0.5 reads 50 %. `settings` are the --set texts, one per
// plan.settings. Loads the plug-in only when a value is a percentage's.
std::vector<std::string> range_warnings(const RenderPlan& plan, const std::vector<std::string>& settings);

}  // namespace sbhost
