import { afterEach, describe, expect, it, vi } from "vitest";
import { initialAppState } from "../../state/appStateTypes";
import { appReducer, type AppAction } from "../../state/appReducer";
import { WAVELENGTH_LIMIT_TEXT } from "../../utils/axisRange";
import { countLimitFor, countProblem } from "../../services/device/countLimits";
import { normalizeIntegrationTimeMsFor } from "../../services/device/integrationTime";
import { createAppStore } from "../../state/appStore";
import { connectDevice } from "../../services/deviceService";
import { handleConnection } from "../../shell/deviceState";
import { fileCommands, installHost, ok } from "../../test/fakeHost";
import {
  defaultSettings,
  type SettingsRecord,
} from "../../state/settingsModel";
import { applySettings, SAVE_FAILED, type ApplyDeps } from "./applySettings";
import { setSettingsFileNotice } from "../../services/settingsFileNotice";
import { writeSettings } from "../../services/settingsFiles";
import { driverBox, LatestRequest, type DriverPanelState } from "./driverBox";
import { logRangeText, logTime } from "./logPaging";
import {
  connectedDeviceSerials,
  resetConfirmText,
  resetDeviceRecords,
} from "./resetDefaults";
import {
  CONNECT_CANCELLED,
  connectManually,
  type ConnectionDeps,
} from "./manualConnection";
import {
  applyRefused,
  MIN_NOT_BELOW_MAX,
  NOT_A_NUMBER,
  parseNumberText,
  rangeProblem,
  wavelengthRangeProblem,
} from "./settingsChecks";

const device = { min: 200, max: 1100 };

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("range checks", () => {
  it("names what is wrong with a range", () => {
    expect(rangeProblem({ min: 3, max: 3 })).toBe(MIN_NOT_BELOW_MAX);
    expect(rangeProblem({ min: Number.NaN, max: 3 })).toBe(NOT_A_NUMBER);
    expect(rangeProblem(undefined)).toBe(NOT_A_NUMBER);
    expect(rangeProblem({ min: -1, max: 3 })).toBeNull();
    // An unset wavelength bound is the device's; a cleared field is not a number.
    expect(wavelengthRangeProblem({ min: null, max: 900 }, device)).toBeNull();
    expect(wavelengthRangeProblem({ min: Number.NaN, max: 900 }, device)).toBe(
      NOT_A_NUMBER,
    );
    // No light has a negative wavelength, and no device here reads near 1e9 nm.
    expect(wavelengthRangeProblem({ min: -1e9, max: 900 }, device)).toBe(
      WAVELENGTH_LIMIT_TEXT,
    );
    expect(wavelengthRangeProblem({ min: 400, max: 1e9 }, device)).toBe(
      WAVELENGTH_LIMIT_TEXT,
    );
    expect(wavelengthRangeProblem({ min: 0, max: 10000 }, device)).toBeNull();
  });

  it("refuses to apply for the ranges that are in force", () => {
    const cases: [string, (s: SettingsRecord) => void, boolean][] = [
      ["defaults", () => undefined, false],
      [
        "abs 3..3",
        (s) => void (s.spectrum.yRanges.abs = { min: 3, max: 3 }),
        true,
      ],
      [
        "save 500..400 auto",
        (s) => void (s.spectrum.saveRange = { min: 500, max: 400 }),
        false,
      ],
      [
        "save 500..400 manual",
        (s) => {
          s.spectrum.saveRange = { min: 500, max: 400 };
          s.spectrum.saveRangeMode = "manual";
        },
        true,
      ],
      [
        "wavelengths from -1e9 nm",
        (s) => void (s.spectrum.xRange = { min: -1e9, max: null }),
        true,
      ],
      [
        "calibration global",
        (s) =>
          void (s.calibration.powerRange = { min: 5, max: 1, mode: "global" }),
        false,
      ],
      [
        "calibration manual",
        (s) =>
          void (s.calibration.powerRange = { min: 5, max: 1, mode: "manual" }),
        true,
      ],
    ];
    for (const [name, change, refused] of cases) {
      const s = defaultSettings();
      change(s);
      expect(applyRefused(s, device), name).toBe(refused);
    }
  });

  it.each([
    [1.5, null, "请输入整数"],
    [0.5, "Tolvex", "请输入整数"],
    [0, null, "设备允许范围 1..1000"],
    [300, "Tolvex", "设备允许范围 1..255"],
    [255, "Tolvex", null],
    [1000, null, null],
  ] as const)("judges a default count of %d (%s)", (count, vendor, problem) => {
    expect(countProblem(count, countLimitFor(vendor))).toBe(problem);
  });

  it("takes only real numbers from a typed field", () => {
    expect(parseNumberText("abc")).toBeNull();
    expect(parseNumberText("")).toBeNull();
    expect(parseNumberText(" 2.5 ")).toBe(2.5);
    expect(parseNumberText("-0")).toBe(-0);
  });
});

describe("driver status box", () => {
  const base: DriverPanelState = {
    status: null,
    checking: false,
    connecting: false,
    driverMessage: "",
    connectionMessage: "",
  };
  it.each([
    [{}, "未检测", "选择品牌后，点击“检测驱动”。", "alert"],
    [{ checking: true }, "正在检测驱动", "请稍候", "spinner"],
    [
      { status: { state: "installed", vendor: "Tolvex", message: "" } },
      "驱动已安装",
      "驱动已安装，可继续连接设备。",
      "check",
    ],
    [
      {
        status: { state: "missing", vendor: "Ocean", message: "x" },
        driverMessage: "Ocean driver not detected",
      },
      "驱动未安装",
      "Ocean driver not detected",
      "alert",
    ],
    [
      { status: { state: "unavailable", vendor: "Ocean", message: "" } },
      "驱动状态不可用",
      "当前环境无法检测驱动。",
      "alert",
    ],
    [
      { connectionMessage: CONNECT_CANCELLED },
      "连接提示",
      CONNECT_CANCELLED,
      "warning",
    ],
    [
      { connectionMessage: "设备连接成功：T" },
      "连接成功",
      "设备连接成功：T",
      "check",
    ],
    [
      { connectionMessage: "连接设备失败：x" },
      "连接失败",
      "连接设备失败：x",
      "warning",
    ],
    [
      { connecting: true, checking: true },
      "正在连接设备",
      "正在尝试连接设备，请稍候。",
      "spinner",
    ],
  ] as const)("%o", (change, label, message, icon) => {
    expect(
      driverBox({ ...base, ...(change as Partial<DriverPanelState>) }),
    ).toMatchObject({
      label,
      message,
      icon,
    });
  });

  it("answers only the newest request", () => {
    const r = new LatestRequest();
    const first = r.next();
    const second = r.next();
    expect([r.isLatest(first), r.isLatest(second)]).toEqual([false, true]);
    r.supersede();
    expect(r.isLatest(second)).toBe(false);
  });
});

describe("manual connection", () => {
  function deps(
    results: (object | null)[],
    confirm = false,
    latest = () => true,
  ) {
    const actions: AppAction[] = [];
    const d: ConnectionDeps = {
      connectDevice: vi.fn(async () => (results.shift() ?? null) as never),
      confirmRetry: vi.fn(async () => confirm),
      setPreferredVendor: vi.fn(),
      takeConnection: vi.fn(async () => undefined),
      normalizeIntegrationTimeMs: (v) => Math.max(0.06, Number(v)),
      applyAcquisitionParams: vi.fn(async () => undefined),
      dispatch: (a) => actions.push(a),
      isLatest: latest,
    };
    return { d, actions };
  }

  it("asks once when nothing is found and stops when declined", async () => {
    const { d, actions } = deps([null]);
    expect(await connectManually("Tolvex", defaultSettings(), d)).toBe(
      CONNECT_CANCELLED,
    );
    expect(d.connectDevice).toHaveBeenCalledTimes(1);
    expect(actions).toEqual([]);
  });

  it("carries a connected device into the state with the default parameters", async () => {
    const working = defaultSettings();
    working.spectrum.defaultIntegrationTime = 0.01;
    const { d, actions } = deps(
      [
        null,
        { status: "connected-real", deviceType: "T", serialNumber: "SN1" },
      ],
      true,
    );
    expect(await connectManually("Tolvex", working, d)).toBe(
      "设备连接成功：T / SN1",
    );
    expect(d.setPreferredVendor).toHaveBeenCalledWith("Tolvex");
    expect(d.takeConnection).toHaveBeenCalledWith(
      { status: "connected-real", deviceType: "T", serialNumber: "SN1" },
      "Tolvex",
    );
    expect(actions.map((a) => a.type)).toEqual([
      "SET_INTEGRATION_TIME",
      "SET_AVERAGE_COUNT",
      "SET_SMOOTH_COUNT",
    ]);
    expect(actions[0]).toEqual({ type: "SET_INTEGRATION_TIME", payload: 0.06 });
    expect(d.applyAcquisitionParams).toHaveBeenCalledWith(0.06, 1, 1);
  });

  it("loads the device's stored dark, white reference and calibration, as at start-up", async () => {
    const axis = [400, 500, 600];
    const files = new Map<string, string>();
    const dir = "/opt/halvora/basic/QZ1";
    const spectrum = (intensities: number[]) =>
      JSON.stringify({
        wavelengths: axis,
        intensities,
        params: { integrationTimeMs: 10, averageCount: 1, smoothingCount: 1 },
        vendor: "Tolvex",
        model: "QUZ",
        serial: "QZ1",
        capturedAt: "2026-01-31T08:15:00.000Z",
      });
    files.set(`${dir}/dark.json`, spectrum([1, 2, 3]));
    files.set(`${dir}/reference.json`, spectrum([50, 60, 70]));
    files.set(
      `${dir}/calibration/radiometric_cal.json`,
      JSON.stringify({
        deviceSerial: "QZ1",
        deviceModel: "QUZ",
        wavelengths: axis,
        responseCoefficients: [0.5, 0.5, 0.5],
        standardLampFile: "lamp.lmp",
        capturedAt: "2026-01-31T08:15:00.000Z",
        params: { integrationTimeMs: 10, averageCount: 1, smoothingCount: 1 },
      }),
    );
    installHost({
      ...fileCommands(files),
      scan_devices_for_vendor: () =>
        ok([{ vendor: "Tolvex", id: "FT1", label: "QUZ", serial_number: "C" }]),
      open_device_for_vendor: () => ok("session"),
      get_active_device_info: () =>
        ok({ model: "QUZ", serial_number: "QZ1", detector_serial_number: "" }),
      get_active_wavelengths: () => ok({ wavelengths_nm: axis }),
      get_active_wavelength_coefficients: () => ok([]),
      set_active_integration_time: () => ok(null),
      set_active_average_count: () => ok(null),
      set_active_smoothing_width: () => ok(null),
      append_log_entry: () => ok(null),
    });
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const store = createAppStore(appReducer, initialAppState());
    const message = await connectManually("Tolvex", defaultSettings(), {
      connectDevice,
      confirmRetry: async () => false,
      setPreferredVendor: () => undefined,
      takeConnection: (result, vendor) =>
        handleConnection(store, result, vendor),
      normalizeIntegrationTimeMs: (v) => Number(v),
      applyAcquisitionParams: async () => undefined,
      dispatch: store.dispatch,
      isLatest: () => true,
    });
    expect(message).toBe("设备连接成功：QUZ / QZ1");
    const { spectrum: shown, acquisition, device } = store.getState();
    expect(acquisition.deviceConnected).toBe(true);
    expect(device.serialNumber).toBe("QZ1");
    expect(shown.storedDark?.intensities).toEqual([1, 2, 3]);
    expect(shown.storedReference?.intensities).toEqual([50, 60, 70]);
    expect(shown.storedCalibration?.responseCoefficients).toEqual([
      0.5, 0.5, 0.5,
    ]);
  });

  it("drops the answer of a superseded request and words failures", async () => {
    const stale = deps(
      [{ status: "connected-real", deviceType: "T", serialNumber: "" }],
      true,
      () => false,
    );
    expect(
      await connectManually("Ocean", defaultSettings(), stale.d),
    ).toBeNull();
    expect(stale.actions).toEqual([]);

    const broken = deps([]);
    broken.d.connectDevice = async () => {
      throw new Error("[scan_devices_for_vendor] TransportError");
    };
    expect(await connectManually("Ocean", defaultSettings(), broken.d)).toBe(
      "连接设备失败：[scan_devices_for_vendor] TransportError",
    );
  });
});

describe("apply", () => {
  function applyDeps() {
    const actions: AppAction[] = [];
    const written: SettingsRecord[] = [];
    const perDevice: [string, unknown][] = [];
    const d: ApplyDeps = {
      writeSettings: async (r) => void written.push(r),
      saveDeviceSettings: async (serial, _s, params) =>
        void perDevice.push([serial, params]),
      normalizeIntegrationTimeMs: (v, _f, vendor) =>
        Math.max(vendor === "Tolvex" ? 0.06 : 0.001, Number(v)),
      applyAcquisitionParams: vi.fn(async () => undefined),
      snapshotSerial: () => "",
      dispatch: (a) => actions.push(a),
    };
    return { d, actions, written, perDevice };
  }

  it("stores 0.01 ms for a Tolvex device as 0.06 ms, also for the device", async () => {
    const state = initialAppState();
    state.device.serialNumber = "SN1";
    const working = defaultSettings();
    working.spectrum.defaultIntegrationTime = 0.01;
    working.spectrum.xRange = { min: 400, max: null };
    const { d, written, perDevice, actions } = applyDeps();
    const result = await applySettings(working, state, device, d);
    expect(result.outcome).toBe("applied");
    expect(written[0].spectrum.defaultIntegrationTime).toBe(0.06);
    // The save range follows the shown wavelength range in mode "auto".
    expect(written[0].spectrum.saveRange).toEqual({ min: 400, max: 1100 });
    expect(written[0].calibration.xRange).toEqual({ min: 400, max: null });
    expect(perDevice).toEqual([
      ["SN1", { integrationTime: 0.06, averageCount: 1, smoothCount: 1 }],
    ]);
    expect(actions.at(-1)?.type).toBe("APPLY_SETTINGS");
  });

  it.each([
    [
      "Tolvex",
      0.01,
      0.06,
      "积分时间 0.01 ms 超出设备允许范围 0.06..60000 ms，已设为 0.06 ms",
    ],
    [
      "Tolvex",
      1e9,
      60000,
      "积分时间 1000000000 ms 超出设备允许范围 0.06..60000 ms，已设为 60000 ms",
    ],
    ["Ocean", 0.01, 0.01, undefined],
    ["Tolvex", 25, 25, undefined],
  ])(
    "says what it held a %s default integration time of %f ms to",
    async (vendor, typed, kept, notice) => {
      const working = defaultSettings();
      working.global.spectrometerVendor = vendor;
      working.spectrum.defaultIntegrationTime = typed;
      const { d, written } = applyDeps();
      d.normalizeIntegrationTimeMs = (v, f, x) =>
        normalizeIntegrationTimeMsFor(x ?? null, v, f);
      const result = await applySettings(working, initialAppState(), device, d);
      expect(written[0].spectrum.defaultIntegrationTime).toBe(kept);
      expect(result.notice).toBe(notice);
    },
  );

  it("writes one file per connected dual device with its own parameters", async () => {
    const state = initialAppState();
    state.acquisition.dualDevices = [
      {
        id: "a",
        label: "A",
        serialNumber: "S1",
        deviceType: "T",
        integrationTime: 5,
        averageCount: 2,
        smoothCount: 1,
      },
      {
        id: "b",
        label: "B",
        serialNumber: "S2",
        deviceType: "T",
        integrationTime: 8,
        averageCount: 1,
        smoothCount: 3,
      },
    ];
    const { d, perDevice, written } = applyDeps();
    await applySettings(defaultSettings(), state, device, d);
    expect(written).toHaveLength(1);
    expect(perDevice).toEqual([
      ["S1", { integrationTime: 5, averageCount: 2, smoothCount: 1 }],
      ["S2", { integrationTime: 8, averageCount: 1, smoothCount: 3 }],
    ]);
  });

  it("writes nothing when refused and reports a failed write", async () => {
    const working = defaultSettings();
    working.spectrum.yRanges.abs = { min: 3, max: 3 };
    const refused = applyDeps();
    expect(
      (await applySettings(working, initialAppState(), device, refused.d))
        .outcome,
    ).toBe("refused");
    expect(refused.written).toHaveLength(0);

    const failing = applyDeps();
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    failing.d.writeSettings = async () => {
      throw new Error("held");
    };
    expect(
      (
        await applySettings(
          defaultSettings(),
          initialAppState(),
          device,
          failing.d,
        )
      ).outcome,
    ).toBe("failed");
    expect(failing.actions.some((a) => a.type === "APPLY_SETTINGS")).toBe(
      false,
    );
  });

  it("names a held settings file as the reason a write failed, and permissions otherwise", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const held = "设置文件内容无效且无法另存，已停止写入设置";
    setSettingsFileNotice({ kind: "held", message: held });
    try {
      const holding = applyDeps();
      holding.d.writeSettings = writeSettings;
      expect(
        await applySettings(
          defaultSettings(),
          initialAppState(),
          device,
          holding.d,
        ),
      ).toEqual({ outcome: "failed", message: `保存失败：${held}` });
    } finally {
      setSettingsFileNotice(null);
    }
    const denied = applyDeps();
    denied.d.writeSettings = async () => {
      throw new Error("[write_settings_file] PermissionDenied");
    };
    expect(
      (
        await applySettings(
          defaultSettings(),
          initialAppState(),
          device,
          denied.d,
        )
      ).message,
    ).toBe(SAVE_FAILED);
  });
});

describe("log table texts", () => {
  it("numbers the rows of a page and shows local times", () => {
    expect(logRangeText(2, 50)).toBe("显示第 101-150 条");
    expect(logTime(new Date(2026, 5, 28, 14, 30, 0).toISOString())).toBe(
      "2026-06-28 14:30:00",
    );
    expect(logTime("yesterday")).toBe("yesterday");
  });
});

describe("reset to defaults", () => {
  const dualPair = ["S1", "S2"].map((serialNumber, i) => ({
    id: `d${i}`,
    label: serialNumber,
    serialNumber,
    deviceType: "T",
    integrationTime: 50,
    averageCount: 9,
    smoothCount: 4,
  }));
  const defaults = { integrationTime: 10, averageCount: 1, smoothCount: 1 };

  it.each([
    ["nothing connected", false, [], "", []],
    ["one device", true, [], "SN1", ["SN1"]],
    ["two devices", true, dualPair, "", ["S1", "S2"]],
  ] as const)(
    "with %s rewrites those records with the defaults and says so first",
    async (_, connected, dual, serial, serials) => {
      const state = initialAppState();
      state.acquisition.deviceConnected = connected;
      state.acquisition.dualDevices = [...dual];
      state.settings.spectrum.yRanges.counts = { min: 5, max: 6 };
      // The operator's own counts, so a reset that kept them would show.
      Object.assign(state.settings.spectrum, {
        defaultIntegrationTime: 250,
        defaultAverageCount: 7,
        defaultSmoothCount: 3,
      });
      Object.assign(state.acquisition, {
        integrationTime: 250,
        averageCount: 7,
        smoothCount: 3,
      });
      const saved: [string, SettingsRecord, unknown][] = [];
      const actions: AppAction[] = [];
      await resetDeviceRecords(state, {
        saveDeviceSettings: async (s, settings, params) =>
          void saved.push([s, settings, params]),
        snapshotSerial: () => serial,
        dispatch: (a) => actions.push(a),
      });
      expect(saved.map(([s]) => s)).toEqual(serials);
      for (const [, settings, params] of saved) {
        expect(settings).toEqual(defaultSettings());
        expect(params).toEqual(defaults);
      }
      expect(actions).toEqual(
        dual.map((d) => ({
          type: "SET_DUAL_DEVICE_PARAMS",
          payload: { id: d.id, ...defaults },
        })),
      );
      const text = resetConfirmText(connectedDeviceSerials(state, serial));
      for (const s of serials) expect(text).toContain(s);
      expect(text.includes("已连接设备")).toBe(serials.length > 0);
    },
  );
});
