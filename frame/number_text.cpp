// PLACEHOLDER: the number texts come with their own change.
#include "frame/effect_base.h"

namespace frame {
void EffectBase::level_to_db_text(float /*level*/, char* text) { text[0] = '\0'; }
void EffectBase::samples_to_hz_text(float /*samples*/, char* text) { text[0] = '\0'; }
void EffectBase::samples_to_ms_text(float /*samples*/, char* text) { text[0] = '\0'; }
void EffectBase::float_to_text(float /*value*/, char* text) { text[0] = '\0'; }
void EffectBase::int_to_text(std::int32_t /*value*/, char* text) { text[0] = '\0'; }
}  // namespace frame
