// The instruments, command sets and transports the workbench offers. The
// workbench's selectors and defaults are driven by these tables alone.

export interface SourceMeterCommType {
  value: string;
  label: string;
}

export const SOURCE_METER_COMM_TYPES: readonly SourceMeterCommType[] = [
  { value: "visa", label: "VISA" },
  { value: "lan", label: "LAN/TCP" },
  { value: "serial", label: "RS232" },
  { value: "gpib", label: "GPIB" },
  { value: "usb", label: "USB" },
];

export interface SourceMeterProtocol {
  id: string;
  label: string;
  adapterKey: string;
  recommended?: boolean;
}

export const SOURCE_METER_PROTOCOLS = {
  "keithley2400-scpi": {
    id: "keithley2400-scpi",
    label: "SCPI - Keithley 2400",
    adapterKey: "keithley2400Scpi",
  },
  "keithley2450-scpi": {
    id: "keithley2450-scpi",
    label: "SCPI - Keithley 2450",
    adapterKey: "keithley2450Scpi",
    recommended: true,
  },
  "keithley2450-tsp": {
    id: "keithley2450-tsp",
    label: "TSP - Keithley 2450",
    adapterKey: "keithley2450Tsp",
  },
  "keithley2600-tsp": {
    id: "keithley2600-tsp",
    label: "TSP - Keithley 2600",
    adapterKey: "keithley2600Tsp",
  },
  "keysight2900-scpi": {
    id: "keysight2900-scpi",
    label: "SCPI - Keysight 2900",
    adapterKey: "keysight2900Scpi",
  },
} as const satisfies Record<string, SourceMeterProtocol>;

export type SourceMeterProtocolId = keyof typeof SOURCE_METER_PROTOCOLS;

export interface SourceMeterChannel {
  id: string;
  label: string;
}

export interface SourceMeterModel {
  id: string;
  label: string;
  vendor: "Keithley" | "Keysight";
  defaultCommType: string;
  defaultProtocolId: SourceMeterProtocolId;
  protocols: readonly SourceMeterProtocol[];
  defaultResource: string;
  idnExample: string;
  channels: readonly SourceMeterChannel[];
  supportedCommTypes: readonly string[];
  supportsWaveform: boolean;
  benchAvailable?: boolean;
  notes: string;
}

const P = SOURCE_METER_PROTOCOLS;
const SMUA_SINGLE = [{ id: "smua", label: "A / 单通道" }];
const SMUA = { id: "smua", label: "A / smua" };
const SMUB = { id: "smub", label: "B / smub" };

function keithley2600(
  id: string,
  label: string,
  resource: string,
  idnExample: string,
  twoChannels: boolean,
  notes: string,
  benchAvailable?: true,
): SourceMeterModel {
  return {
    id,
    label,
    vendor: "Keithley",
    defaultCommType: "serial",
    defaultProtocolId: "keithley2600-tsp",
    protocols: [P["keithley2600-tsp"]],
    defaultResource: resource,
    idnExample,
    channels: twoChannels ? [SMUA, SMUB] : [SMUA],
    supportedCommTypes: ["serial"],
    supportsWaveform: true,
    ...(benchAvailable ? { benchAvailable } : {}),
    notes,
  };
}

const MULTI_CHANNEL_NOTE = "多通道型号，软件一次只启用一个通道执行波形。";

export const SOURCE_METER_MODELS: readonly SourceMeterModel[] = [
  {
    id: "keithley2400",
    label: "Keithley 2400",
    vendor: "Keithley",
    defaultCommType: "serial",
    defaultProtocolId: "keithley2400-scpi",
    protocols: [P["keithley2400-scpi"]],
    defaultResource: "COM1",
    idnExample: "KEITHLEY INSTRUMENTS INC.,MODEL 2400,1234567,C35",
    channels: SMUA_SINGLE,
    supportedCommTypes: ["serial"],
    supportsWaveform: false,
    benchAvailable: true,
    notes: "适合基础源测和 IV 扫描，波形页不启用。",
  },
  {
    id: "keithley2450",
    label: "Keithley 2450",
    vendor: "Keithley",
    defaultCommType: "usb",
    defaultProtocolId: "keithley2450-scpi",
    protocols: [P["keithley2450-scpi"], P["keithley2450-tsp"]],
    defaultResource: "USB0::0x05E6::0x2450::04501234::INSTR",
    idnExample: "KEITHLEY INSTRUMENTS,MODEL 2450,04501234,1.7.12",
    channels: SMUA_SINGLE,
    supportedCommTypes: ["usb"],
    supportsWaveform: false,
    benchAvailable: true,
    notes:
      "适合基础源测、IV 扫描和有限脉冲测试，软件统一使用 2450 SCPI 指令集。",
  },
  keithley2600(
    "keithley2611",
    "Keithley 2611",
    "COM2",
    "Keithley Instruments Inc., Model 2611B, 4410231, 3.4.0",
    false,
    "2600 系列单通道 TSP 波形/脉冲输出。",
    true,
  ),
  keithley2600(
    "keithley2614",
    "Keithley 2614",
    "COM3",
    "Keithley Instruments Inc., Model 2614B, 4410264, 3.4.0",
    true,
    MULTI_CHANNEL_NOTE,
    true,
  ),
  keithley2600(
    "keithley2632",
    "Keithley 2632",
    "COM4",
    "Keithley Instruments Inc., Model 2632B, 4410232, 3.4.0",
    true,
    MULTI_CHANNEL_NOTE,
  ),
  keithley2600(
    "keithley2636",
    "Keithley 2636",
    "COM6",
    "Keithley Instruments Inc., Model 2636B, 4410236, 3.4.0",
    true,
    "双通道型号，软件一次只启用一个通道执行波形/脉冲。",
  ),
  {
    id: "keysight2901",
    label: "Keysight 2901",
    vendor: "Keysight",
    defaultCommType: "serial",
    defaultProtocolId: "keysight2900-scpi",
    protocols: [P["keysight2900-scpi"]],
    defaultResource: "COM5",
    idnExample: "Keysight Technologies,B2901A,MY51100123,3.2.1602",
    channels: [{ id: "ch1", label: "CH1" }],
    supportedCommTypes: ["serial"],
    supportsWaveform: false,
    notes: "按 Keysight B2900 SCPI profile 执行源测和扫描。",
  },
  {
    id: "keysight2912",
    label: "Keysight 2912",
    vendor: "Keysight",
    defaultCommType: "usb",
    defaultProtocolId: "keysight2900-scpi",
    protocols: [P["keysight2900-scpi"]],
    defaultResource: "USB0::0x0957::0x8B1A::MY51200456::INSTR",
    idnExample: "Keysight Technologies,B2912A,MY51200456,3.2.1602",
    channels: [
      { id: "ch1", label: "CH1" },
      { id: "ch2", label: "CH2" },
    ],
    supportedCommTypes: ["usb"],
    supportsWaveform: false,
    notes: "双通道型号，基础源测一次只操作当前选中通道。",
  },
];

export const sourceMeterModelById: ReadonlyMap<string, SourceMeterModel> =
  new Map(SOURCE_METER_MODELS.map((model) => [model.id, model]));
