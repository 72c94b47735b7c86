import { describe, expect, it } from "vitest";
import {
  buildCyclicSweepValues,
  buildIvRuns,
  buildLinearSweepValues,
  buildLogSweepValues,
  buildMeasurementConfigCommands,
  buildScpi2400MeasurementConfigCommands,
  buildScpi2900MeasurementConfigCommands,
  buildSourceMeterCsv,
  buildTsp2450MeasurementConfigCommands,
  buildTsp2450SourceRangeCommands,
  buildTsp2600MeasurementConfigCommands,
  buildTsp2600SourceRangeCommands,
  calculateSweepPoints,
  compareDebugEntryTime,
  createListPulsePreviewPoints,
  createPulsePreviewPoints,
  createWavePoints,
  parseListSweepValues,
  preferredFixedRange,
  rangesForModel,
  recordSeriesPoints,
  sourceRangeToBaseUnit,
  sourceRangeToInstrumentUnit,
  supportsTspListPulseProtocol,
  tspChannelName,
  type SourceMeterRecord,
} from "./workbenchFunctions";

const SCPI_DEFAULTS = {
  measureFunction: "vi",
  measureRange: "auto",
  nplc: 1,
  filterMode: "off",
  filterCount: 1,
  autoZero: true,
  sourceReadback: false,
  sourceMode: "voltage",
  sourceRange: "auto",
  terminal: "FRONT",
  wiring: "2-wire",
};

const TSP2450_DEFAULTS = {
  sourceMode: "voltage",
  sourceRange: "auto",
  compliance: 20,
  nplc: 1,
  autoZero: true,
  sourceReadback: false,
  terminal: "FRONT",
  wiring: "2-wire",
};

describe("range ids", () => {
  it.each([
    ["AUTO", null],
    ["", null],
    ["-1", null],
    ["abc", null],
    [" 2 ", 2],
  ])("%j reads as %j", (id, value) => {
    expect(sourceRangeToBaseUnit(id, "voltage")).toBe(value);
  });

  it("converts current ranges to amperes and picks preferred fixed ranges", () => {
    expect(sourceRangeToInstrumentUnit("10", "current")).toBe(0.01);
    expect(sourceRangeToInstrumentUnit("2", "voltage")).toBe(2);
    const k2400 = rangesForModel("keithley2400");
    expect(preferredFixedRange(k2400.sourceVoltageRanges, true)).toBe("20");
    expect(preferredFixedRange(k2400.sourceCurrentRanges, false)).toBe("100");
    expect(tspChannelName("SMUB")).toBe("smua");
    expect(tspChannelName("smub")).toBe("smub");
    expect(
      supportsTspListPulseProtocol("keithley2600-tsp", "keithley2450"),
    ).toBe(false);
    expect(
      supportsTspListPulseProtocol("keithley2600-tsp", "keithley2614"),
    ).toBe(true);
    expect(
      supportsTspListPulseProtocol("keithley2450-tsp", "keithley2450"),
    ).toBe(true);
  });
});

describe("SCPI measurement commands", () => {
  it("write the twelve commands of the workbench defaults", () => {
    expect(buildMeasurementConfigCommands(SCPI_DEFAULTS)).toEqual([
      "ROUT:TERM FRONT",
      "SENS:VOLT:RSEN OFF",
      "SENS:CURR:NPLC 1.000",
      "SENS:CURR:AZER ON",
      "SENS:VOLT:NPLC 1.000",
      "SENS:VOLT:AZER ON",
      "SENS:CURR:RANG:AUTO ON",
      "SENS:VOLT:RANG:AUTO ON",
      "SENS:CURR:AVER OFF",
      "SENS:VOLT:AVER OFF",
      "SOUR:VOLT:RANG:AUTO ON",
      "SOUR:VOLT:READ:BACK OFF",
    ]);
  });

  it("clamp, filter and fix ranges", () => {
    const cmds = (patch: object) =>
      buildMeasurementConfigCommands({ ...SCPI_DEFAULTS, ...patch });
    expect(cmds({ nplc: 0.001 })).toContain("SENS:CURR:NPLC 0.010");
    const filtered = cmds({ filterMode: "rep", filterCount: 5 });
    expect(filtered.filter((c) => c.includes(":AVER"))).toEqual([
      "SENS:CURR:AVER:TCON REP",
      "SENS:CURR:AVER:COUN 5",
      "SENS:CURR:AVER ON",
      "SENS:VOLT:AVER:TCON REP",
      "SENS:VOLT:AVER:COUN 5",
      "SENS:VOLT:AVER ON",
    ]);
    expect(cmds({ sourceRange: "2" })).toContain("SOUR:VOLT:RANG 2");
    expect(cmds({ sourceMode: "current", sourceRange: "10" })).toContain(
      "SOUR:CURR:RANG 1.000000e-2",
    );
    expect(cmds({ measureRange: "0.001" })).toContain(
      "SENS:CURR:RANG 1.000000e-6",
    );
    const voltsOnly = cmds({ measureFunction: "v", measureRange: "2" });
    expect(voltsOnly.filter((c) => c.includes(":RANG"))).toEqual([
      "SENS:CURR:RANG:AUTO ON",
      "SENS:VOLT:RANG:AUTO OFF",
      "SENS:VOLT:RANG 2",
      "SOUR:VOLT:RANG:AUTO ON",
    ]);
  });
});

describe("2400 and 2900 measurement commands", () => {
  it("write the 2400's own headers for the workbench defaults", () => {
    expect(buildScpi2400MeasurementConfigCommands(SCPI_DEFAULTS)).toEqual([
      ":ROUT:TERM FRON",
      ":SYST:RSEN OFF",
      ":SENS:CURR:NPLC 1.000",
      ":SYST:AZER ON",
      ":SENS:CURR:RANG:AUTO ON",
      ":SENS:VOLT:RANG:AUTO ON",
      ":SENS:AVER OFF",
      ":SOUR:VOLT:RANG:AUTO ON",
    ]);
  });

  it("write the 2900's headers on the selected channel", () => {
    expect(
      buildScpi2900MeasurementConfigCommands({
        ...SCPI_DEFAULTS,
        channel: "ch2",
        wiring: "4-wire",
        measureRange: "1",
        sourceMode: "current",
        sourceRange: "10",
      }),
    ).toEqual([
      ":SENS2:REM ON",
      ":SENS2:CURR:NPLC 1.0000",
      ":SENS2:CURR:RANG:AUTO OFF",
      ":SENS2:CURR:RANG 1.000000e-3",
      ":SENS2:VOLT:RANG:AUTO ON",
      ":SOUR2:CURR:RANG:AUTO OFF",
      ":SOUR2:CURR:RANG 1.000000e-2",
    ]);
  });

  it("keep the 2900's integration time within 4e-4 to 100 PLC", () => {
    expect(
      [0.0001, 0.0004, 100, 500].map(
        (nplc) =>
          buildScpi2900MeasurementConfigCommands({
            ...SCPI_DEFAULTS,
            channel: "ch2",
            nplc,
          })[1],
      ),
    ).toEqual([
      ":SENS2:CURR:NPLC 0.0004",
      ":SENS2:CURR:NPLC 0.0004",
      ":SENS2:CURR:NPLC 100.0000",
      ":SENS2:CURR:NPLC 100.0000",
    ]);
  });

  it.each([
    [
      { wiring: "4-wire", autoZero: false },
      [":SYST:RSEN ON", ":SYST:AZER OFF"],
    ],
    [
      { filterMode: "mov", filterCount: 500 },
      [":SENS:AVER:TCON MOV", ":SENS:AVER:COUN 100", ":SENS:AVER ON"],
    ],
    [{ nplc: 0.001, measureFunction: "r" }, [":SENS:RES:NPLC 0.010"]],
    [{ terminal: "REAR" }, [":ROUT:TERM REAR"]],
  ])("2400 settings %j", (patch, expected) => {
    const cmds = buildScpi2400MeasurementConfigCommands({
      ...SCPI_DEFAULTS,
      ...patch,
    });
    for (const c of expected) expect(cmds).toContain(c);
  });
});

describe("TSP measurement commands", () => {
  it("write 2450 source ranges and limits in amperes", () => {
    expect(buildTsp2450SourceRangeCommands("current", "0.00001")).toEqual([
      "smu.source.autorange = smu.OFF",
      "smu.source.range = 1.000000e-8",
    ]);
    const cmds = (patch: object) =>
      buildTsp2450MeasurementConfigCommands({ ...TSP2450_DEFAULTS, ...patch });
    expect(cmds({})).toContain("smu.source.ilimit.level = 2.000000e-2");
    expect(cmds({ sourceMode: "current", compliance: 5 })).toContain(
      "smu.source.vlimit.level = 5.000000e+0",
    );
    expect(
      [0, 0.0001, 50].map((nplc) =>
        cmds({ nplc }).find((c) => c.startsWith("smu.measure.nplc")),
      ),
    ).toEqual([
      "smu.measure.nplc = 1.000000",
      "smu.measure.nplc = 0.010000",
      "smu.measure.nplc = 10.000000",
    ]);
  });

  it("give the 2450 every function a reading selects the operator's settings", () => {
    const settings = [
      "smu.measure.nplc = 10.000000",
      "smu.measure.autozero.enable = smu.OFF",
      "smu.measure.sense = smu.SENSE_4WIRE",
    ];
    const perFunction = (patch: object) =>
      buildTsp2450MeasurementConfigCommands({
        ...TSP2450_DEFAULTS,
        nplc: 10,
        autoZero: false,
        wiring: "4-wire",
        ...patch,
      }).filter((c) => c.startsWith("smu.measure."));
    // Sourcing voltage, "vi" reads current and then voltage: both are set,
    // current last so it stays the selected function.
    expect(perFunction({})).toEqual([
      "smu.measure.func = smu.FUNC_DC_VOLTAGE",
      ...settings,
      "smu.measure.func = smu.FUNC_DC_CURRENT",
      ...settings,
    ]);
    expect(perFunction({ sourceMode: "current" })).toEqual([
      "smu.measure.func = smu.FUNC_DC_CURRENT",
      ...settings,
      "smu.measure.func = smu.FUNC_DC_VOLTAGE",
      ...settings,
    ]);
    expect(perFunction({ measureFunction: "r" })).toEqual([
      "smu.measure.func = smu.FUNC_DC_VOLTAGE",
      ...settings,
      "smu.measure.func = smu.FUNC_RESISTANCE",
      ...settings,
      "smu.measure.func = smu.FUNC_DC_CURRENT",
      ...settings,
    ]);
  });

  it("choose the 2450's terminals with the attribute its manual documents", () => {
    const terminals = (terminal: string) =>
      buildTsp2450MeasurementConfigCommands({
        ...TSP2450_DEFAULTS,
        terminal,
      }).filter((c) => c.includes("terminals"));
    expect(terminals("REAR")).toEqual(["smu.terminals = smu.TERMINALS_REAR"]);
    expect(terminals("FRONT")).toEqual(["smu.terminals = smu.TERMINALS_FRONT"]);
  });

  it("clamp the 2600 integration time to its own range", () => {
    expect(
      [0.0001, 0.005, 50].map(
        (nplc) =>
          buildTsp2600MeasurementConfigCommands({
            channel: "smua",
            sourceMode: "voltage",
            sourceRange: "auto",
            compliance: 20,
            nplc,
          })[3],
      ),
    ).toEqual([
      "smua.measure.nplc = 0.001000",
      "smua.measure.nplc = 0.005000",
      "smua.measure.nplc = 25.000000",
    ]);
  });

  it("write 2600 commands on the chosen channel", () => {
    expect(buildTsp2600SourceRangeCommands("smua", "voltage", "2")).toEqual([
      "smua.source.autorangev = smua.AUTORANGE_OFF",
      "smua.source.rangev = 2.000000e+0",
    ]);
    expect(
      buildTsp2600MeasurementConfigCommands({
        channel: "smub",
        sourceMode: "current",
        sourceRange: "auto",
        compliance: 21,
        nplc: 1,
      }),
    ).toEqual([
      "smub.source.func = smub.OUTPUT_DCAMPS",
      "smub.source.autorangei = smub.AUTORANGE_ON",
      "smub.source.limitv = 2.100000e+1",
      "smub.measure.nplc = 1.000000",
    ]);
  });
});

describe("sweep values", () => {
  it("counts grid points and reaches a stop on the grid", () => {
    expect(calculateSweepPoints(0, 5, 0.1)).toBe(51);
    expect(calculateSweepPoints(0, 5, 0)).toBe(100000);
    expect(buildLinearSweepValues(0, 5, 0)).toHaveLength(1000);
    expect(buildLinearSweepValues(0, 0.3, 0.1)).toEqual([0, 0.1, 0.2, 0.3]);
    expect(buildLinearSweepValues(0, 0.35, 0.1)).toHaveLength(4);
    expect(buildLinearSweepValues(1, 0, 0.5)).toEqual([1, 0.5, 0]);
    const v = buildLinearSweepValues(0, 5, 0.1);
    expect(v).toHaveLength(51);
    expect(v[50]).toBe(5);
  });

  it("builds log, cyclic and list sweeps", () => {
    const log = buildLogSweepValues(0.001, 1, 4);
    expect(log.map((x) => Number(x.toPrecision(12)))).toEqual([
      0.001, 0.01, 0.1, 1,
    ]);
    expect(buildLogSweepValues(0, 1, 3)).toEqual([0, 0.5, 1]);
    expect(buildCyclicSweepValues([0, 1, 2])).toEqual([0, 1, 2, 1, 0]);
    expect(buildCyclicSweepValues([7])).toEqual([7]);
    expect(parseListSweepValues("0, 0.5；1\n")).toEqual([0, 0.5, 1]);
    expect(parseListSweepValues("1，x;2  3")).toEqual([1, 2, 3]);
  });
});

describe("previews", () => {
  const pulse = {
    baseLevel: 0,
    pulseLevel: 3,
    onMs: 10,
    offMs: 90,
    preDelayMs: 5,
  };
  it("draw at most 20 pulses and at least one", () => {
    expect(createPulsePreviewPoints({ ...pulse, count: 100 })).toHaveLength(
      2 + 20 * 5,
    );
    const one = createPulsePreviewPoints({ ...pulse, count: 0 });
    expect(one).toHaveLength(7);
    expect(one.slice(2, 4)).toEqual([
      { x: 5, y: 0 },
      { x: 5, y: 3 },
    ]);
  });

  it("draw list rows one after the other up to the pulse cap", () => {
    const points = createListPulsePreviewPoints({
      baseLevel: 0,
      rows: [
        { level: 1, onMs: 1, offMs: 1, count: 2 },
        { level: 2, onMs: 2, offMs: 0, count: 5 },
      ],
      preDelayMs: 0,
      maxPulseCount: 3,
    });
    expect(points).toHaveLength(2 + 3 * 5);
    expect(points[points.length - 4]).toEqual({ x: 4, y: 2 });
  });

  it("shape waves by type", () => {
    const base = {
      offset: 0,
      amplitude: 1,
      lowLevel: 0,
      highLevel: 3,
      cycles: 10,
      pointsPerCycle: 100,
    };
    expect(
      createWavePoints({ ...base, waveType: "square", dutyCycle: 50 }),
    ).toHaveLength(240);
    const sine = createWavePoints({
      ...base,
      waveType: "sine",
      dutyCycle: 50,
      cycles: 1,
      pointsPerCycle: 5,
    });
    expect(sine).toHaveLength(12);
    expect(sine[3].y).toBeCloseTo(1);
    const high = createWavePoints({
      ...base,
      waveType: "pulse",
      dutyCycle: 99,
      cycles: 1,
    });
    expect(high.filter((p) => p.y === 3)).toHaveLength(23);
    const tri = createWavePoints({
      ...base,
      waveType: "triangle",
      dutyCycle: 50,
      cycles: 1,
      pointsPerCycle: 12,
    });
    expect(tri.map((p) => Number(p.y.toFixed(6)))).toEqual(
      [
        -1,
        -2 / 3,
        -1 / 3,
        0,
        1 / 3,
        2 / 3,
        1,
        2 / 3,
        1 / 3,
        0,
        -1 / 3,
        -2 / 3,
      ].map((y) => Number(y.toFixed(6))),
    );
  });
});

function rec(patch: Partial<SourceMeterRecord>): SourceMeterRecord {
  return {
    index: 1,
    time: "10:00:00",
    model: "Keithley 2450",
    channel: "smua",
    sourceMode: "voltage",
    sourceLevel: 0,
    voltage: 0,
    currentMa: 0,
    status: "扫描",
    ...patch,
  };
}

describe("records", () => {
  it("split an up-and-down sweep into two runs sharing the turning point", () => {
    const records = [0, 1, 2, 1, 0].map((v) =>
      rec({ sourceLevel: v, voltage: v, currentMa: v / 2 }),
    );
    const runs = buildIvRuns(records);
    expect(runs.map((r) => r.direction)).toEqual(["up", "down"]);
    expect(runs[0].points.map((p) => p.x)).toEqual([0, 1, 2]);
    expect(runs[1].points.map((p) => p.x)).toEqual([2, 1, 0]);
    expect(buildIvRuns([])).toEqual([]);
    expect(buildIvRuns([rec({})])[0].direction).toBe("up");
  });

  it("write CSV oldest first with quoted cells and CR LF", () => {
    expect(buildSourceMeterCsv([])).toBe(
      "index,time,elapsed_ms,model,channel,source_mode,source_level,source_unit,voltage_v,current_ma,status\r\n",
    );
    const csv = buildSourceMeterCsv([
      rec({ index: 2, status: 'a,"b"', elapsedMs: 1.5, sourceMode: "current" }),
      rec({ index: 1, sourceLevel: 1, voltage: 1, currentMa: 0.5 }),
    ]);
    expect(csv.split("\r\n")).toEqual([
      expect.any(String),
      "1,10:00:00,,Keithley 2450,smua,voltage,1.000000,V,1.00000000,0.50000000,扫描",
      '2,10:00:00,1.500,Keithley 2450,smua,current,0.000000,mA,0.00000000,0.00000000,"a,""b"""',
      "",
    ]);
  });

  it("draw pulse samples as rectangles from the four shape samples", () => {
    const samples = [1, 2, 3, 4].map((n) =>
      rec({
        kind: "pulse",
        waveformType: "pulse",
        pulseIndex: 1,
        sampleIndex: n,
        elapsedMs: [1, 5, 9, 60][n - 1],
        currentMa: [0, 2, 2, 0.1][n - 1],
      }),
    );
    expect(recordSeriesPoints(samples, (r) => r.currentMa)).toEqual([
      { x: 0, y: 2 },
      { x: 10, y: 2 },
      { x: 10, y: 0.1 },
      { x: 110, y: 0.1 },
    ]);
    const steps = [0, 3].map((level, i) =>
      rec({
        kind: "pulse",
        sourceLevel: level,
        elapsedMs: i,
        currentMa: level,
      }),
    );
    expect(recordSeriesPoints(steps, (r) => r.currentMa)).toEqual([
      { x: 0, y: 0 },
      { x: 1, y: 0 },
      { x: 1, y: 3 },
    ]);
  });

  it("order log entries by id across midnight, the time text only breaking ties", () => {
    const entries = [
      { id: 3, time: "00:00:01" },
      { id: 2, time: "23:59:59" },
      { id: 2, time: "23:59:58" },
    ];
    expect([...entries].sort(compareDebugEntryTime)).toEqual([
      { id: 2, time: "23:59:58" },
      { id: 2, time: "23:59:59" },
      { id: 3, time: "00:00:01" },
    ]);
  });
});
