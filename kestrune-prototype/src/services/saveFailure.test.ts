import { describe, expect, it } from "vitest";
import { saveFailureText } from "./saveFailure";

describe("save failures", () => {
  it.each([
    ["not found: empty file path", "文件夹不存在（/p/data）"],
    [
      "not a folder: failed to create folder /p/data",
      "路径中有同名文件，不是文件夹（/p/data）",
    ],
    [
      "access denied: failed to create a file in /p/data",
      "文件夹不可写（/p/data）",
    ],
    [
      "read-only: failed to create a file in /p/data",
      "文件夹只读，不可写（/p/data）",
    ],
    ["disk full: failed to write /p/data/x", "磁盘空间不足（/p/data）"],
    ["failed to write /p/data/x: Input/output error", null],
  ])("the store's %j reads %j", (cause, text) => {
    const message = `[write_calibration_file] TransportError | ${cause}`;
    expect(saveFailureText(new Error(message), "/p/data")).toBe(
      text ?? message,
    );
  });
});
