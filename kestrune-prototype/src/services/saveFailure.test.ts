import { describe, expect, it } from "vitest";
import { saveFailureText } from "./saveFailure";

describe("save failures", () => {
  it.each([
    ["无法打开 /p/data/x：路径不存在", "文件夹不存在（/p/data）"],
    [
      "无法创建文件夹 /p/data：路径中有一段不是文件夹",
      "路径中有同名文件，不是文件夹（/p/data）",
    ],
    ["无法写入 /p/data/x：这是一个文件夹", "已有同名文件夹（/p/data）"],
    ["无法写入 /p/data/x：没有访问权限", "文件夹不可写（/p/data）"],
    [
      "文件只读，不能覆盖: /p/data/x：没有访问权限",
      "文件只读，不能覆盖（/p/data）",
    ],
    ["无法写入 /p/data/x：文件系统为只读", "文件夹只读，不可写（/p/data）"],
    ["无法写入 /p/data/x：磁盘空间不足", "磁盘空间不足（/p/data）"],
    ["无法写入 /p/data/x：读写设备出错", null],
  ])("the store's %j reads %j", (cause, text) => {
    const message = `[write_calibration_file] TransportError | ${cause}`;
    expect(saveFailureText(new Error(message), "/p/data")).toBe(
      text ?? message,
    );
  });
});
