/*
 * Hands a finished document unchanged to the shared safe writer.
 */
#include "tools/state/output.h"

#include "tools/common/safe_output.h"

namespace sbhost {

void write_document(const std::string& target, const std::string& text) { write_file_safely(target, text); }

}  // namespace sbhost
