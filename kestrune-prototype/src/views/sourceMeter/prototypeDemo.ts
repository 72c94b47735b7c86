// Demonstration values of the static source-meter prototype screen.

export const DEMO_MODELS = [
  {
    label: "Keithley 2450",
    comm: "USB",
    protocol: "TSP - Keithley 2450",
    resource: "USB0::0x05E6::0x2450::04501234::INSTR",
  },
  {
    label: "Keithley 2400",
    comm: "RS232",
    protocol: "SCPI - Keithley 2400",
    resource: "COM3 / 9600-8-N-1",
  },
  {
    label: "Keithley 2614",
    comm: "RS232",
    protocol: "TSP - Keithley 2600",
    resource: "COM6 / 115200-8-N-1",
  },
];

export const DEMO_SWEEP = [
  [0, 0],
  [0.5, 0.02],
  [1, 0.08],
  [1.5, 0.21],
  [2, 0.45],
  [2.5, 0.82],
  [3, 1.35],
  [3.5, 2.04],
  [4, 2.9],
  [4.5, 3.95],
  [5, 5.2],
].map(([x, y]) => ({ x, y }));

export const DEMO_ROWS = [
  { index: 1, time: "0 ms", set: 0, status: "就绪" },
  { index: 2, time: "120 ms", set: 0.5, status: "读数" },
  { index: 3, time: "240 ms", set: 1.0, status: "读数" },
  { index: 4, time: "360 ms", set: 1.5, status: "读数" },
];

const signed6 = (v: number) => (v >= 0 ? "+" : "") + v.toFixed(6);

/** The tiles' readings: a voltage source drives a small load, a current source reads a fixed voltage. */
export function demoReadings(
  voltageSource: boolean,
  value: number,
  outputOn: boolean,
) {
  if (!voltageSource)
    return { voltage: signed6(1.84231), current: signed6(value) };
  return {
    voltage: signed6(outputOn ? value + 0.00012 : value),
    current: signed6(outputOn ? Math.max(0, value * 0.184 + 0.006) : 0),
  };
}
