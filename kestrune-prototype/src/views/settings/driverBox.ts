// What the driver status box of the settings view shows for the state of a
// driver check, an installation and a manual connection.

import type { DriverStatusResult } from "../../services/deviceService";

export type BoxTone = "installed" | "missing" | "neutral";
export type BoxIcon = "spinner" | "check" | "warning" | "alert";

export interface DriverPanelState {
  status: DriverStatusResult | null;
  checking: boolean;
  connecting: boolean;
  driverMessage: string;
  connectionMessage: string;
}

export interface DriverBox {
  label: string;
  message: string;
  tone: BoxTone;
  icon: BoxIcon;
}

export function driverBox(s: DriverPanelState): DriverBox {
  const state = s.status?.state ?? null;
  const tone: BoxTone =
    state === "installed"
      ? "installed"
      : state === "missing"
        ? "missing"
        : "neutral";
  const conn = s.connectionMessage;
  let icon: BoxIcon;
  if (s.checking || s.connecting) icon = "spinner";
  else if (conn.includes("成功") || (!conn && state === "installed"))
    icon = "check";
  else if (conn) icon = "warning";
  else icon = "alert";

  const or = (fallback: string) => s.driverMessage || fallback;
  let label: string;
  let message: string;
  if (s.connecting) {
    label = "正在连接设备";
    message = "正在尝试连接设备，请稍候。";
  } else if (conn.includes("成功")) {
    [label, message] = ["连接成功", conn];
  } else if (conn.includes("取消")) {
    [label, message] = ["连接提示", conn];
  } else if (conn) {
    [label, message] = ["连接失败", conn];
  } else if (s.checking) {
    [label, message] = ["正在检测驱动", or("请稍候")];
  } else if (state === "installed") {
    [label, message] = ["驱动已安装", or("驱动已安装，可继续连接设备。")];
  } else if (state === "missing") {
    [label, message] = [
      "驱动未安装",
      or("未检测到可用驱动或设备未正确绑定，请安装后重新检测。"),
    ];
  } else if (state === "unavailable") {
    [label, message] = ["驱动状态不可用", or("当前环境无法检测驱动。")];
  } else {
    [label, message] = ["未检测", or("选择品牌后，点击“检测驱动”。")];
  }
  return { label, message, tone, icon };
}

/** Numbers requests so that only the answer to the newest one is used. */
export class LatestRequest {
  private current = 0;
  next(): number {
    this.current += 1;
    return this.current;
  }
  isLatest(n: number): boolean {
    return n === this.current;
  }
  /** Every request made so far is answered into the void. */
  supersede(): void {
    this.current += 1;
  }
}
