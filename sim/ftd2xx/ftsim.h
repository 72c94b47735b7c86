/* Test controls of the simulated D2XX driver. Exported beside the FT_* functions; indices are
 * positions in the configuration's device list (they stay put when a device is unplugged). The
 * devices live on one process-wide bus, so every loaded copy of the driver sees the same chips,
 * and a chip opened through one copy is refused to the others until it is closed. */
#ifndef FTSIM_H
#define FTSIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Environment variable naming the JSON configuration file: its devices are read at first use,
 * the `fault` (and `fault_arg`) of each device entry again whenever the file changes. */
#define FTSIM_CONFIG_ENV "HALVORA_FTD2XX_SIM_CONFIG"

enum FtsimFault {
  FTSIM_FAULT_NONE = 0,
  FTSIM_FAULT_NO_REPLY = 1,      /* the device swallows every request */
  FTSIM_FAULT_BAD_CRC = 2,       /* replies carry a wrong CRC */
  FTSIM_FAULT_SHORT_REPLY = 3,   /* replies are cut to half their length */
  FTSIM_FAULT_REPLY_CODE = 4,    /* replies carry `arg` as reply code (NIR: as acknowledge) */
  FTSIM_FAULT_UNPLUGGED = 5,     /* gone from the list; calls on its handles fail, also once
                                    it is plugged back in (it enumerates afresh) */
  FTSIM_FAULT_STATUS_BUSY = 6,   /* flash and capture status never become ready */
  FTSIM_FAULT_STATUS_FAILED = 7  /* flash and capture status report failure */
};

/* Replaces the attached devices by a JSON configuration text ({"devices":[...]}); null means
 * the file named by FTSIM_CONFIG_ENV (no device at all when that file is refused, said on
 * standard error), or one UV-VIS device when that is unset. Closes every
 * handle and clears every fault. Returns 0, or -1 when the text is not a valid configuration. */
int ftsim_configure(const char* json);
/* Switches a fault on (or off with FTSIM_FAULT_NONE) for one device. Returns 0 or -1. */
int ftsim_set_fault(int index, int fault, int arg);
/* Makes FT_CreateDeviceInfoList fail while on. */
void ftsim_set_list_failure(int on);
/* Answers the device's next request with exactly these bytes (once, in order of injection). */
int ftsim_inject_reply(int index, const uint8_t* bytes, int length);
/* Copies the device's last request; returns its length, or -1 for a bad index. */
int ftsim_last_request(int index, uint8_t* buffer, int capacity);
/* Number of requests the device has received since configuration. */
int ftsim_request_count(int index);
/* 1 while some loaded copy of the driver holds the device open, else 0; -1 for a bad index. */
int ftsim_is_open(int index);
/* The read and write time-outs last set on the device's open handle. */
int ftsim_get_timeouts(int index, unsigned long* read_ms, unsigned long* write_ms);
/* Number of bytes waiting in the device's receive queue. */
int ftsim_pending_bytes(int index);

#ifdef __cplusplus
}
#endif

#endif /* FTSIM_H */
