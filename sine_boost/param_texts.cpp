// PLACEHOLDER: the parameter display texts come with their own change.
#include "sine_boost/sine_boost_effect.h"

namespace sine_boost {
void SineBoostEffect::param_text(std::int32_t /*index*/, char* /*text*/) {}
void SineBoostEffect::whole_number_text(float /*value*/, char* text) { text[0] = '\0'; }
}  // namespace sine_boost
