// The driver module that libraries load as libftd2xx.so. Its FT_* and ftsim_* entry points are
// those of the bus it depends on: a symbol looked up in this module is found in its
// dependencies, so each loaded copy answers for the same attached chips.

// Says what this library is, for whoever inspects it without loading it: a program telling the
// operator whether a D2XX driver is installed must not take the simulator for one.
extern "C" __attribute__((visibility("default"))) int halvora_simulated_driver() { return 1; }
