// Where a state document goes.
#pragma once

#include <string>

namespace sbhost {

// Writes `text` to `target` so that it appears whole or not at all, through
// the safe-output path (see SafeOutput): the target must be a regular file
// or not exist; an existing one keeps its permission bits. Throws Failure
// naming `target`; then the target is as it was.
void write_document(const std::string& target, const std::string& text);

}  // namespace sbhost
