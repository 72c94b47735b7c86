// The D2XX function table, resolved at run time so the vendor's driver or the simulator can
// stand behind the library.
#pragma once

#include "d2xx_api.h"

namespace quz {

struct D2xx {
  FT_CreateDeviceInfoList_fn CreateDeviceInfoList = nullptr;
  FT_GetDeviceInfoList_fn GetDeviceInfoList = nullptr;
  FT_Open_fn Open = nullptr;
  FT_Close_fn Close = nullptr;
  FT_ResetDevice_fn ResetDevice = nullptr;
  FT_SetLatencyTimer_fn SetLatencyTimer = nullptr;
  FT_SetUSBParameters_fn SetUSBParameters = nullptr;
  FT_SetTimeouts_fn SetTimeouts = nullptr;
  FT_Purge_fn Purge = nullptr;
  FT_Write_fn Write = nullptr;
  FT_Read_fn Read = nullptr;
};

// The table, or null when no usable driver library was found. Looked up once per loaded copy.
const D2xx* d2xx();

}  // namespace quz
