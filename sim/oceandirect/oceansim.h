/* Test controls of the simulated OceanDirect library, exported beside the odapi_* functions.
 * Function names are the odapi_* symbol names. */
#ifndef OCEANSIM_H
#define OCEANSIM_H

#ifdef __cplusplus
extern "C" {
#endif

/* Environment variable naming the JSON configuration file read at first use. */
#define OCEANSIM_CONFIG_ENV "HALVORA_OCEANDIRECT_SIM_CONFIG"

/* Error codes the simulated library sets on its own. */
enum OceansimError {
  OCEANSIM_ERR_INTERNAL = 1,     /* called before odapi_initialize */
  OCEANSIM_ERR_NO_DEVICE = 2,    /* no device with that id was found by the last probe */
  OCEANSIM_ERR_FEATURE = 5,      /* the device has no such feature (a TEC) */
  OCEANSIM_ERR_BAD_ARGUMENT = 7, /* a null or too small buffer */
  OCEANSIM_ERR_NOT_OPEN = 10,    /* the device is not open */
  OCEANSIM_ERR_OUT_OF_RANGE = 15 /* a setting outside what the device takes */
};

/* Replaces the devices by a JSON configuration ({"devices":[...]}); null means the file named by
 * OCEANSIM_CONFIG_ENV (no device at all when that file is refused, said on standard error), or
 * one device when that is unset. Resets everything: not initialised,
 * nothing probed or open, no injected errors or overrides, call counts zero, the clock at its
 * start. Returns 0, or -1 when the text is not a valid configuration. */
int oceansim_configure(const char* json);
/* Every later call of `function` sets this error code (0 switches it off). Returns 0 or -1. */
int oceansim_set_error(const char* function, int code);
/* Every later call of `function` returns this value in place of its own (after doing its
 * work); for the functions that return a count. Returns 0 or -1. */
int oceansim_set_return(const char* function, long long value);
/* odapi_get_device_ids writes at most `count` ids and returns how many it wrote; -1 lifts it. */
void oceansim_set_id_fill(int count);
/* Number of calls of `function` since configuration. */
int oceansim_call_count(const char* function);
/* 1 between odapi_initialize and odapi_shutdown. */
int oceansim_initialized(void);
/* 1 while the device is open. */
int oceansim_is_open(long long id);
/* Unplugs (0) or plugs back in (1) the device: unplugged, the probe does not find it and every
 * call on its id fails with OCEANSIM_ERR_NO_DEVICE; either way it is no longer open. Returns 0,
 * or -1 for an unknown id. */
int oceansim_set_attached(long long id, int attached);
/* The TEC setpoint exactly as the library received it. Returns 0, or -1 for an unknown id. */
int oceansim_last_setpoint(long long id, double* celsius);
/* Lets simulated time pass (the TEC moves) without waiting. */
void oceansim_advance_seconds(double seconds);

#ifdef __cplusplus
}
#endif

#endif /* OCEANSIM_H */
