// A library that real hosts must turn down: it exports no `main`.
extern "C" __attribute__((visibility("default"))) int sine_boost_not_an_entry() { return 0; }
