// The D2XX driver calls this library makes, declared from what it passes and relies on.
// Shared with the simulator so both sides agree on one binary interface.
//
// Status and the "ULONG" arguments are unsigned long: on LP64 that is a superset of the
// driver's 32-bit values in the same registers, so either width of build links correctly.
#pragma once

#include <cstdint>

extern "C" {

using FT_HANDLE = void*;
using FT_STATUS = unsigned long;

inline constexpr FT_STATUS FT_OK = 0;
inline constexpr FT_STATUS FT_INVALID_HANDLE = 1;
inline constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
inline constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
inline constexpr FT_STATUS FT_IO_ERROR = 4;
inline constexpr FT_STATUS FT_INVALID_PARAMETER = 6;

inline constexpr unsigned long FT_PURGE_RX = 1;
inline constexpr unsigned long FT_PURGE_TX = 2;

struct FT_DEVICE_LIST_INFO_NODE {
  uint32_t Flags;
  uint32_t Type;
  uint32_t ID;  // vendor id in the high 16 bits, product id in the low 16 bits
  uint32_t LocId;
  char SerialNumber[16];
  char Description[64];
  FT_HANDLE ftHandle;
};

using FT_CreateDeviceInfoList_fn = FT_STATUS (*)(uint32_t* count);
using FT_GetDeviceInfoList_fn = FT_STATUS (*)(FT_DEVICE_LIST_INFO_NODE* nodes, uint32_t* count);
using FT_Open_fn = FT_STATUS (*)(int index, FT_HANDLE* handle);
using FT_Close_fn = FT_STATUS (*)(FT_HANDLE handle);
using FT_ResetDevice_fn = FT_STATUS (*)(FT_HANDLE handle);
using FT_SetLatencyTimer_fn = FT_STATUS (*)(FT_HANDLE handle, unsigned char ms);
using FT_SetUSBParameters_fn = FT_STATUS (*)(FT_HANDLE handle, unsigned long in_size,
                                             unsigned long out_size);
using FT_SetTimeouts_fn = FT_STATUS (*)(FT_HANDLE handle, unsigned long read_ms,
                                        unsigned long write_ms);
using FT_Purge_fn = FT_STATUS (*)(FT_HANDLE handle, unsigned long mask);
using FT_Write_fn = FT_STATUS (*)(FT_HANDLE handle, void* buffer, uint32_t length,
                                  uint32_t* written);
using FT_Read_fn = FT_STATUS (*)(FT_HANDLE handle, void* buffer, uint32_t wanted, uint32_t* got);

}  // extern "C"
