import type {
  DeviceSnapshot,
  DriverStatusSnapshot,
} from "../services/deviceService";
import type { DeviceTelemetry } from "../state/appStateTypes";

export function debugLines(
  snapshot: DeviceSnapshot,
  device: DeviceTelemetry,
  driver: DriverStatusSnapshot,
): string {
  const pick = (...values: (string | null | undefined)[]) =>
    values.find((v) => v) || "-";
  return [
    `DEVICE type=${pick(snapshot.deviceType, device.deviceType)}`,
    `DEVICE serial=${pick(snapshot.serialNumber, device.serialNumber)}`,
    `DEVICE id=${pick(snapshot.deviceId)}`,
    `DEVICE vendor=${pick(snapshot.vendor, device.vendor)}`,
    "",
    `DRIVER vendor=${pick(driver.vendor)}`,
    `DRIVER state=${pick(driver.state)}`,
    `DRIVER message=${pick(driver.message)}`,
    `DRIVER updatedAt=${pick(driver.updatedAt)}`,
    ...(driver.lines.length > 0 ? driver.lines : ["match: none"]),
  ].join("\n");
}

export function DebugPanel({ text }: { text: string }) {
  return (
    <aside className="flex w-80 shrink-0 flex-col border-l border-slate-200 bg-white p-3">
      <h2 className="text-sm font-semibold text-slate-800">调试面板</h2>
      <p className="text-xs text-slate-500">设备信息和驱动匹配明细</p>
      <textarea
        readOnly
        aria-label="调试输出"
        value={text}
        className="mt-2 flex-1 resize-none rounded border border-slate-200 bg-slate-50 p-2 font-mono text-xs"
      />
    </aside>
  );
}
