// `sbhost diff`: whether two audio files hold the same samples, bit for bit.
#pragma once

#include <string>

namespace sbhost {

// Prints the verdict; answers STATUS_OK only for identical files and
// STATUS_DIFFERENT otherwise. Throws Failure when a file cannot be read.
int run_diff(const std::string& first, const std::string& second);

}  // namespace sbhost
