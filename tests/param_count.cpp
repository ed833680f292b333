// Prints the parameter table's row count, for the script tests that compare
// it with what a host or a format's tools list.
#include <cstdio>

#include "sine_boost/dsp/params.h"

int main() { return std::printf("%d\n", static_cast<int>(sine_boost::PARAM_COUNT)) > 0 ? 0 : 1; }
