// The readers of files that arrive from outside (measurement files, auto-save
// and lamp tables, stored spectra and calibrations, settings) fed with
// arbitrary and almost-right input: each answers with a value of its promised
// shape or with its own refusal (null, an empty table), and never throws.

import { describe, expect, it } from "vitest";
import fc from "fast-check";
import {
  parseAutoSaveCsv,
  readBrowserSeries,
  readOverlaySeries,
  type Series,
} from "./spectrumFiles";
import {
  normalizeRadiometricCalibration,
  normalizeSpectrumRecord,
} from "./spectrumRecords";
import { readLampTable } from "../processing/calibrationMath";
import {
  defaultSettings,
  normalizeSettings,
  type SettingsRecord,
} from "../state/settingsModel";
import { normalizeDeviceSettingsRecord } from "../state/deviceSettings";
import { mergeDeviceSettings } from "../acquisition/deviceLists";

const RUNS = { numRuns: 100 };

// ---------------------------------------------------------------------------
// Generators

/** Cells a hand-edited or damaged file may hold where a number belongs. */
const numberText = fc.oneof(
  fc.double().map(String),
  fc.integer().map(String),
  fc.constantFrom(
    "NaN",
    "Infinity",
    "-Infinity",
    "1e400",
    "-1e400",
    "0x1A",
    "0b11",
    "0o17",
    "",
    " ",
    "1,5",
    "+.5",
    "5.",
    "1e-7",
    "\uFEFF12",
    "null",
  ),
);
const word = fc.oneof(
  fc.string({ maxLength: 8 }),
  fc.string({ unit: "binary", maxLength: 8 }),
  fc.constantFrom("#", "//", "wavelength_nm", '"', "\uFEFF"),
);
const cell = fc.oneof({ weight: 3, arbitrary: numberText }, word);
const separator = fc.constantFrom(",", "\t", "  ", " ", ";", ", ");
const lineBreak = fc.constantFrom("\n", "\r\n", "\r");

const line = fc
  .tuple(fc.array(cell, { maxLength: 5 }), separator)
  .map(([cells, sep]) => cells.join(sep));

/** Lines of cells, sometimes behind a BOM, a header or both. */
const tableText = fc
  .tuple(
    fc.boolean(),
    fc.constantFrom("", "wavelength_nm,counts_value", "# lamp table"),
    fc.array(line, { maxLength: 40 }),
    lineBreak,
  )
  .map(
    ([bom, header, lines, br]) =>
      (bom ? "\uFEFF" : "") + [header, ...lines].join(br),
  );

const anyText = fc.oneof(fc.string(), fc.string({ unit: "binary" }), tableText);

/** A list where numbers are expected: numbers, numeric text, wrong types. */
const looseList = fc.array(
  fc.oneof(
    fc.double(),
    numberText,
    fc.constantFrom(null, true, false),
    fc.jsonValue({ maxDepth: 1 }),
  ),
  { maxLength: 12 },
);
const looseRange = fc.oneof(
  fc.record(
    {
      min: fc.oneof(fc.double(), fc.jsonValue({ maxDepth: 0 })),
      max: fc.double(),
    },
    { requiredKeys: [] },
  ),
  fc.jsonValue({ maxDepth: 1 }),
);

/** Objects with the keys a reader looks for, holding anything. */
function shaped(keys: Record<string, fc.Arbitrary<unknown>>) {
  return fc.oneof(
    { weight: 3, arbitrary: fc.record(keys, { requiredKeys: [] }) },
    fc.jsonValue({ maxDepth: 2 }),
  );
}

const seriesLike = shaped({
  wavelengths: looseList,
  intensities: looseList,
  data: looseList,
  params: fc.jsonValue({ maxDepth: 1 }),
  serial: fc.constantFrom("S1", "", "other", 7),
});

const measurementDocument = shaped({
  wavelengths: looseList,
  intensities: looseList,
  processed: seriesLike,
  raw: seriesLike,
  timestamp: fc.jsonValue({ maxDepth: 0 }),
});

const calibrationDocument = shaped({
  deviceSerial: fc.constantFrom("S1", "", "other", 3),
  deviceModel: fc.jsonValue({ maxDepth: 0 }),
  wavelengths: looseList,
  responseCoefficients: looseList,
  lampData: fc.oneof(
    fc.array(
      shaped({
        wavelength: fc.oneof(fc.double(), numberText),
        power: fc.oneof(fc.double(), numberText),
      }),
      { maxLength: 6 },
    ),
    fc.jsonValue({ maxDepth: 1 }),
  ),
  interpolatedPowers: fc.oneof(looseList, fc.jsonValue({ maxDepth: 1 })),
  lampWavelengthRange: looseRange,
  validWavelengthRange: looseRange,
  darkSpectrum: seriesLike,
  s0RawSpectrum: seriesLike,
  s0SubtractedSpectrum: seriesLike,
  params: shaped({
    integrationTimeMs: fc.oneof(fc.double(), numberText),
    averageCount: fc.jsonValue({ maxDepth: 0 }),
  }),
  capturedAt: fc.jsonValue({ maxDepth: 0 }),
});

// ---------------------------------------------------------------------------
// Checks of a promised shape

const isNumberList = (v: unknown): v is number[] =>
  Array.isArray(v) && v.every((x) => typeof x === "number");
const isFiniteList = (v: unknown): v is number[] =>
  isNumberList(v) && v.every(Number.isFinite);

function expectSeries(series: Series | null) {
  if (series === null) return;
  expect(isFiniteList(series.wavelengths)).toBe(true);
  expect(isFiniteList(series.intensities)).toBe(true);
  expect(series.wavelengths.length).toBe(series.intensities.length);
  expect(series.wavelengths.length).toBeGreaterThan(0);
}

function expectRange(range: unknown) {
  if (range === undefined) return;
  const r = range as { min: unknown; max: unknown };
  expect(typeof r.min === "number" && Number.isFinite(r.min)).toBe(true);
  expect(typeof r.max === "number" && Number.isFinite(r.max)).toBe(true);
}

function expectRecord(record: unknown) {
  const r = record as { wavelengths: unknown; intensities: unknown };
  expect(isNumberList(r.wavelengths)).toBe(true);
  expect(isNumberList(r.intensities)).toBe(true);
  expect((r.wavelengths as number[]).length).toBe(
    (r.intensities as number[]).length,
  );
}

// ---------------------------------------------------------------------------

describe("text readers on arbitrary text", () => {
  it("the auto-save reader gives finite pairs or nothing", () => {
    fc.assert(
      fc.property(anyText, (text) => expectSeries(parseAutoSaveCsv(text))),
      RUNS,
    );
  });

  it("the lamp reader gives finite rows above 0 nm in ascending order", () => {
    fc.assert(
      fc.property(anyText, (text) => {
        const { rows, skippedDataLines } = readLampTable(text);
        for (const row of rows) {
          expect(Number.isFinite(row.wavelength)).toBe(true);
          expect(Number.isFinite(row.power)).toBe(true);
          expect(row.wavelength).toBeGreaterThan(0);
        }
        rows.slice(1).forEach((row, i) => {
          expect(row.wavelength).toBeGreaterThanOrEqual(rows[i].wavelength);
        });
        expect(Number.isInteger(skippedDataLines)).toBe(true);
        expect(skippedDataLines).toBeGreaterThanOrEqual(0);
      }),
      RUNS,
    );
  });

  it("well-formed tables read back exactly, whatever the line ends and BOM", () => {
    const finitePairs = fc.array(
      fc.tuple(
        fc.double({ min: 0.001, max: 1e6, noNaN: true }),
        // -0 is written as "0"
        fc.double({ noNaN: true, noDefaultInfinity: true }).map((v) => v + 0),
      ),
      { minLength: 1, maxLength: 30 },
    );
    fc.assert(
      fc.property(finitePairs, lineBreak, fc.boolean(), (pairs, br, bom) => {
        const head = bom ? "\uFEFF" : "";
        const csv =
          head +
          [
            "Kestrune auto-save csv",
            "mode,counts",
            "",
            "wavelength_nm,counts_value",
          ]
            .concat(pairs.map(([w, v]) => `${w},${v}`))
            .join(br);
        const lamp = head + pairs.map(([w, p]) => `${w}\t${p}`).join(br);
        expect(parseAutoSaveCsv(csv)).toEqual({
          wavelengths: pairs.map(([w]) => w),
          intensities: pairs.map(([, v]) => v),
        });
        const sorted = pairs
          .map(([wavelength, power]) => ({ wavelength, power }))
          .sort((a, b) => a.wavelength - b.wavelength);
        expect(readLampTable(lamp).rows).toEqual(sorted);
      }),
      RUNS,
    );
  });

  it("a file of a hundred thousand lines is read whole", () => {
    const lines = Array.from(
      { length: 100_000 },
      (_, i) => `${300 + i / 1000},${i}`,
    );
    const text = "wavelength_nm,counts_value\r\n" + lines.join("\r\n");
    expect(parseAutoSaveCsv(text)?.wavelengths.length).toBe(100_000);
    expect(readLampTable(text.replace(/,/g, "\t")).rows.length).toBe(100_000);
  });
});

describe("JSON readers on arbitrary and wrongly typed documents", () => {
  it("the data browser and the open dialog read a series or skip the file", () => {
    fc.assert(
      fc.property(measurementDocument, (document) => {
        expectSeries(readBrowserSeries(document));
        const overlay = readOverlaySeries(document);
        if (overlay) {
          // Point for point: a missing value stays NaN at its own place.
          expect(isNumberList(overlay.wavelengths)).toBe(true);
          expect(isNumberList(overlay.intensities)).toBe(true);
        }
      }),
      RUNS,
    );
  });

  it("a stored spectrum is a record of number lists or nothing", () => {
    fc.assert(
      fc.property(seriesLike, (value) => {
        const record = normalizeSpectrumRecord(value, "S1");
        if (record === null) return;
        expect(record.serial).toBe("S1");
        expectRecord(record);
      }),
      RUNS,
    );
  });

  it("a stored calibration keeps only what its users can read", () => {
    fc.assert(
      fc.property(calibrationDocument, (value) => {
        const c = normalizeRadiometricCalibration(value, "S1");
        if (c === null) return;
        expect(c.deviceSerial).toBe("S1");
        expect(isNumberList(c.wavelengths)).toBe(true);
        expect(isNumberList(c.responseCoefficients)).toBe(true);
        expect(typeof c.deviceModel).toBe("string");
        expect(typeof c.standardLampFile).toBe("string");
        expect(typeof c.capturedAt).toBe("string");
        expect(isFiniteList(Object.values(c.params))).toBe(true);
        if (c.interpolatedPowers)
          expect(isNumberList(c.interpolatedPowers)).toBe(true);
        for (const row of c.lampData ?? []) {
          expect(isFiniteList([row.wavelength, row.power])).toBe(true);
        }
        expectRange(c.lampWavelengthRange);
        expectRange(c.validWavelengthRange);
        for (const key of [
          "darkSpectrum",
          "s0RawSpectrum",
          "s0SubtractedSpectrum",
        ] as const) {
          if (c[key] !== undefined) expectRecord(c[key]);
        }
      }),
      RUNS,
    );
  });
});

// ---------------------------------------------------------------------------
// Settings

const defaults = defaultSettings();

/** A group with the default's keys (and a stranger), each holding anything. */
function looseGroup(template: object) {
  const keys: Record<string, fc.Arbitrary<unknown>> = { extra: fc.jsonValue() };
  for (const key of Object.keys(template)) {
    keys[key] = fc.oneof(fc.jsonValue({ maxDepth: 2 }), looseRange);
  }
  return shaped(keys);
}

const settingsDocument = shaped({
  spectrum: looseGroup({
    ...defaults.spectrum,
    yRanges: null,
  }).chain((spectrum) =>
    fc
      .dictionary(
        fc.constantFrom("counts", "dark", "power", "abs", "other"),
        looseRange,
      )
      .map((yRanges) =>
        typeof spectrum === "object" && spectrum && !Array.isArray(spectrum)
          ? { ...spectrum, yRanges }
          : spectrum,
      ),
  ),
  calibration: looseGroup({ ...defaults.calibration, displayRange: null }),
  global: looseGroup(defaults.global),
  smu2450: fc.jsonValue({ maxDepth: 1 }),
  eqe: fc.jsonValue({ maxDepth: 1 }),
  plqy: fc.jsonValue({ maxDepth: 1 }),
});

const isFinite = (v: unknown) => typeof v === "number" && Number.isFinite(v);
const optionalBound = (v: unknown) => v === null || isFinite(v);

/** Every key the defaults hold has the defaults' kind of value. */
function expectSettings(s: SettingsRecord) {
  const { spectrum, calibration, global } = s;
  for (const key of [
    "defaultIntegrationTime",
    "defaultAverageCount",
    "defaultSmoothCount",
  ] as const) {
    expect(isFinite(spectrum[key]), key).toBe(true);
  }
  for (const [mode, range] of Object.entries(spectrum.yRanges)) {
    expect(isFinite(range.min) && isFinite(range.max), mode).toBe(true);
  }
  for (const range of [
    spectrum.xRange,
    spectrum.saveRange,
    calibration.xRange,
  ]) {
    expect(optionalBound(range.min) && optionalBound(range.max)).toBe(true);
  }
  expect(typeof spectrum.saveRangeMode).toBe("string");
  expect(typeof spectrum.dataPath).toBe("string");
  expect(isFinite(calibration.wavelengthInterval)).toBe(true);
  expect(typeof calibration.standardLampPath).toBe("string");
  for (const key of [
    "spectrumRange",
    "darkSubtractedRange",
    "coefficientRange",
    "powerRange",
  ] as const) {
    const range = calibration[key];
    expect(isFinite(range.min) && isFinite(range.max), key).toBe(true);
    expect(typeof range.mode, key).toBe("string");
  }
  for (const [key, value] of Object.entries(defaults.global)) {
    expect(typeof global[key], key).toBe(typeof value);
  }
  for (const group of [s.smu2450, s.eqe, s.plqy]) {
    expect(typeof group === "object" && group !== null).toBe(true);
    expect(Array.isArray(group)).toBe(false);
  }
}

describe("settings normalisation on arbitrary and wrongly typed records", () => {
  it("gives every key its kind of value, and a second pass changes nothing", () => {
    fc.assert(
      fc.property(settingsDocument, (record) => {
        const settings = normalizeSettings(record);
        expectSettings(settings);
        expect(normalizeSettings(settings)).toEqual(settings);
      }),
      RUNS,
    );
  });

  it("a per-device record merged into the settings leaves them well formed", () => {
    const deviceDocument = shaped({
      spectrum: looseGroup(defaults.spectrum),
      calibration: looseGroup(defaults.calibration),
      acquisition: looseGroup({
        integrationTime: 0,
        averageCount: 0,
        smoothCount: 0,
      }),
      serialNumber: fc.jsonValue({ maxDepth: 0 }),
      savedAt: fc.jsonValue({ maxDepth: 0 }),
    });
    fc.assert(
      fc.property(deviceDocument, (value) => {
        const record = normalizeDeviceSettingsRecord(value, "S1");
        if (record === null) return;
        expect(isFiniteList(Object.values(record.acquisition))).toBe(true);
        expect(typeof record.serialNumber).toBe("string");
        expect(typeof record.savedAt).toBe("string");
        expectSettings(mergeDeviceSettings(defaultSettings(), record));
      }),
      RUNS,
    );
  });
});
