// The driver module that libraries load as libftd2xx.so. Its FT_* and ftsim_* entry points are
// those of the bus it depends on: a symbol looked up in this module is found in its
// dependencies, so each loaded copy answers for the same attached chips.
