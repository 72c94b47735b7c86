import { describe, expect, it } from "vitest";
import { unpackBridgeResponse } from "./bridgeEnvelope";

describe("unpackBridgeResponse", () => {
  it.each([
    [
      "success wins over supported false",
      { supported: false, success: true, data: 7 },
      { kind: "success", data: 7 },
    ],
    [
      "unsupported without details",
      { supported: false, success: false },
      { kind: "unsupported", data: null, message: "当前设备不存在相关功能" },
    ],
    [
      "blank error falls back to the default",
      { supported: true, success: false, error: "   " },
      { kind: "error", data: null, message: "桌面命令执行失败" },
    ],
    [
      "kind, raw function and vendor code in order",
      {
        supported: true,
        success: false,
        error: "Timeout",
        meta: {
          vendor_error_code: -3,
          vendor_error_message: null,
          raw_function: "quz_get_spectrum",
        },
      },
      {
        kind: "error",
        data: null,
        message: "Timeout | quz_get_spectrum | -3",
        errorKind: "Timeout",
      },
    ],
    [
      "source-meter error object",
      {
        supported: true,
        success: false,
        error: { code: " VISA_TIMEOUT ", message: "读取超时" },
        meta: null,
      },
      { kind: "error", data: null, message: "VISA_TIMEOUT | 读取超时" },
    ],
    [
      "vendor code 0 counts",
      {
        supported: true,
        success: false,
        meta: { vendor_error_code: 0, vendor_error_message: " busy " },
      },
      { kind: "error", data: null, message: "busy | 0" },
    ],
    [
      "vendor code as text is dropped",
      { supported: true, success: false, meta: { vendor_error_code: "-3" } },
      { kind: "error", data: null, message: "桌面命令执行失败" },
    ],
    [
      "unsupported keeps its raw function",
      {
        supported: false,
        success: false,
        error: "UnsupportedFeature",
        meta: { raw_function: "odapi_get_tec" },
      },
      {
        kind: "unsupported",
        data: null,
        message: "UnsupportedFeature | odapi_get_tec",
      },
    ],
    [
      "an answer that is no envelope",
      ["a", "b"],
      { kind: "unsupported", data: null, message: "当前设备不存在相关功能" },
    ],
  ])("%s", (_name, envelope, expected) => {
    expect(unpackBridgeResponse(envelope)).toEqual(expected);
  });
});
