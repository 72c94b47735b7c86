// The workbench's panel tabs and the chart modes each tab offers.

export interface TabEntry {
  key: string;
  label: string;
  title: string;
}

const SWEEP = { key: "sweep", label: "Sweep 扫描", title: "Sweep 参数" };
const PULSE = { key: "pulse", label: "脉冲", title: "脉冲参数" };
const WAVE = { key: "wave", label: "波形", title: "波形参数" };
const RECORDS = { key: "records", label: "数据记录", title: "数据记录参数" };
const EVENTS = { key: "events", label: "事件记录", title: "事件记录" };

export function workbenchTabs(supportsWaveform: boolean): TabEntry[] {
  return supportsWaveform
    ? [SWEEP, PULSE, WAVE, RECORDS, EVENTS]
    : [SWEEP, RECORDS, EVENTS];
}

export interface ChartModeEntry {
  key: string;
  label: string;
}

export function chartModesForTab(tab: string): ChartModeEntry[] {
  if (tab === "pulse") {
    return [
      { key: "pulse", label: "脉冲预览" },
      { key: "it", label: "I-t" },
      { key: "vt", label: "V-t" },
      { key: "iv", label: "I-V" },
    ];
  }
  if (tab === "wave") {
    return [
      { key: "wave", label: "波形" },
      { key: "it", label: "I-t" },
      { key: "vt", label: "V-t" },
      { key: "iv", label: "I-V" },
    ];
  }
  return [
    { key: "vi", label: "V/I" },
    { key: "iv", label: "I-V" },
    { key: "vt", label: "V-t" },
    { key: "it", label: "I-t" },
  ];
}

export const WAVE_TYPE_LABELS: Record<string, string> = {
  pulse: "脉冲",
  square: "方波",
  triangle: "三角波",
  sine: "正弦波",
};
