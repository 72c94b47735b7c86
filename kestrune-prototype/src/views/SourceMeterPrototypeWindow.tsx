import { useState } from "react";
import { Line } from "react-chartjs-2";
import "../widgets/lineCharts";
import { APP_TABS } from "../shell/tabs";
import { NavButton } from "../widgets/NavButton";
import {
  DEMO_MODELS,
  DEMO_ROWS,
  DEMO_SWEEP,
  demoReadings,
} from "./sourceMeter/prototypeDemo";
import {
  GroupBox,
  PanelButton,
  StatusBadge,
  ValueDisplay,
} from "./sourceMeter/workbenchWidgets";

const noop = () => undefined;
const RANGES = ["自动", "200 mV", "2 V", "20 V", "200 V"];

function Select({
  label,
  options,
  value,
  onChange,
}: {
  label: string;
  options: string[];
  value?: string;
  onChange?: (v: string) => void;
}) {
  return (
    <label className="flex items-center gap-2 text-sm">
      <span className="w-20 text-slate-500">{label}</span>
      <select
        className="flex-1 rounded border border-slate-300 px-2 py-1"
        value={value}
        onChange={(e) => onChange?.(e.target.value)}
      >
        {options.map((o) => (
          <option key={o}>{o}</option>
        ))}
      </select>
    </label>
  );
}

export default function SourceMeterPrototypeWindow() {
  const [modelIndex, setModelIndex] = useState(0);
  const [voltageSource, setVoltageSource] = useState(true);
  const [value, setValue] = useState(1);
  const [outputOn, setOutputOn] = useState(false);
  const [polling, setPolling] = useState(false);
  const [measured, setMeasured] = useState("电流");
  const model = DEMO_MODELS[modelIndex];
  const readings = demoReadings(voltageSource, value, outputOn);
  const rail = (tabs: typeof APP_TABS) =>
    tabs.map((t) => (
      <NavButton
        key={t.key}
        icon={t.icon}
        label={t.label}
        color={t.accent}
        isActive={t.key === "smu2450"}
        disabled={t.key === "plqy"}
        onClick={noop}
      />
    ));
  return (
    <main className="flex min-h-[1080px] min-w-[1920px] bg-slate-100 text-slate-800">
      <aside className="flex w-20 flex-col justify-between border-r border-slate-200 bg-slate-50 p-2">
        <div className="flex flex-col gap-1">{rail(APP_TABS.slice(0, 6))}</div>
        <div className="flex flex-col gap-1">{rail(APP_TABS.slice(6))}</div>
      </aside>
      <section className="flex flex-1 flex-col gap-3 p-4">
        <div className="flex items-center gap-3 rounded-md bg-white p-3">
          <select
            aria-label="型号"
            className="rounded border border-slate-300 px-2 py-1"
            value={modelIndex}
            onChange={(e) => setModelIndex(Number(e.target.value))}
          >
            {DEMO_MODELS.map((m, i) => (
              <option key={m.label} value={i}>
                {m.label}
              </option>
            ))}
          </select>
          <select
            aria-label="接口"
            className="rounded border border-slate-300 px-2 py-1"
            value={model.comm}
            onChange={noop}
          >
            <option>USB</option>
            <option>RS232</option>
          </select>
          <select
            aria-label="协议"
            className="rounded border border-slate-300 px-2 py-1"
            value={model.protocol}
            onChange={noop}
          >
            {DEMO_MODELS.map((m) => (
              <option key={m.protocol}>{m.protocol}</option>
            ))}
          </select>
          <span className="font-mono text-xs text-slate-600">
            {model.resource}
          </span>
          <div className="ml-auto flex gap-2">
            {["搜索", "连接", "本地", "清错误"].map((t) => (
              <PanelButton key={t} text={t} onClick={noop} />
            ))}
          </div>
        </div>
        <div className="grid flex-1 grid-cols-[1fr_1.4fr_1fr] gap-3">
          <div className="flex flex-col gap-3">
            <GroupBox title="源设置">
              <StatusBadge
                text={outputOn ? "OUTPUT ON" : "OUTPUT OFF"}
                tone={outputOn ? "success" : "neutral"}
              />
              <div className="flex gap-2">
                <PanelButton
                  text="电压源"
                  tone={voltageSource ? "primary" : "default"}
                  onClick={() => {
                    setVoltageSource(true);
                    setMeasured("电流");
                  }}
                />
                <PanelButton
                  text="电流源"
                  tone={!voltageSource ? "primary" : "default"}
                  onClick={() => {
                    setVoltageSource(false);
                    setMeasured("电压");
                  }}
                />
              </div>
              <label className="flex items-center gap-2 text-sm">
                <span className="w-20 text-slate-500">输出值</span>
                <input
                  type="number"
                  className="flex-1 rounded border border-slate-300 px-2 py-1"
                  value={value}
                  onChange={(e) => setValue(Number(e.target.value) || 0)}
                />
                <span>{voltageSource ? "V" : "mA"}</span>
              </label>
              <label className="flex items-center gap-2 text-sm">
                <span className="w-20 text-slate-500">保护值</span>
                <input
                  type="number"
                  className="flex-1 rounded border border-slate-300 px-2 py-1"
                  defaultValue={100}
                />
                <span>{voltageSource ? "mA" : "V"}</span>
              </label>
              <Select label="源量程" options={RANGES} />
              <div className="flex gap-2">
                <PanelButton text="应用源设置" tone="primary" onClick={noop} />
                <PanelButton text="归零" onClick={() => setValue(0)} />
              </div>
            </GroupBox>
            <GroupBox title="测量设置">
              <StatusBadge
                text={
                  measured === "电压 + 电流"
                    ? "V + I"
                    : measured === "电流"
                      ? "I"
                      : "V"
                }
              />
              <Select
                label="测量量"
                options={["电流", "电压", "电压 + 电流"]}
                value={measured}
                onChange={setMeasured}
              />
              <Select label="量程模式" options={["自动量程", "固定量程"]} />
              <Select label="测量量程" options={RANGES} />
              <Select label="速度" options={["中速", "高速", "低速"]} />
              <p className="text-xs font-semibold text-slate-500">高级测量</p>
              <Select
                label="读取模式"
                options={["电压 + 电流", "仅电流", "仅电压"]}
              />
              <Select label="滤波" options={["OFF", "Moving", "Repeat"]} />
              <Select label="滤波次数" options={["5"]} />
              <Select label="端子" options={["FRONT", "REAR"]} />
              <Select label="接线" options={["2-wire", "4-wire"]} />
              <Select label="AutoZero" options={["ON", "OFF"]} />
              <PanelButton text="应用测量设置" onClick={noop} />
            </GroupBox>
            <GroupBox title="快速测量">
              <StatusBadge
                text={polling ? "POLLING" : "IDLE"}
                tone={polling ? "warning" : "neutral"}
              />
              <div className="flex flex-wrap gap-2">
                <PanelButton
                  text={outputOn ? "输出 ON" : "输出 OFF"}
                  tone={outputOn ? "success" : "default"}
                  onClick={() => setOutputOn(!outputOn)}
                />
                <PanelButton text="读一次" onClick={noop} />
                <PanelButton text="连续读" onClick={() => setPolling(true)} />
                <PanelButton text="停止" onClick={() => setPolling(false)} />
                <PanelButton text="保存数据" onClick={noop} />
              </div>
              <ValueDisplay
                title="设定值"
                value={(value >= 0 ? "+" : "") + value.toFixed(6)}
                unit={voltageSource ? "V" : "mA"}
                dark
              />
              <ValueDisplay
                title="读取电压"
                value={readings.voltage}
                unit="V"
                dark
              />
              <ValueDisplay
                title="读取电流"
                value={readings.current}
                unit="mA"
                dark
              />
              <p className="text-xs text-slate-500">
                源量程 自动 · 测量量程 自动 · 限制 100 mA
              </p>
            </GroupBox>
          </div>
          <div className="flex flex-col gap-3">
            <div className="h-96 rounded-md bg-white p-3">
              <p className="text-sm font-semibold">
                当前 Sweep: 电压源扫描，测量电流
              </p>
              <div className="h-80">
                <Line
                  data={{
                    datasets: [
                      {
                        label: "Sweep",
                        data: DEMO_SWEEP,
                        borderColor: "#0ea5e9",
                        tension: 0.3,
                      },
                    ],
                  }}
                  options={{
                    animation: false,
                    maintainAspectRatio: false,
                    scales: {
                      x: {
                        type: "linear",
                        title: { display: true, text: "Voltage Source (V)" },
                      },
                      y: {
                        title: { display: true, text: "Measured Current (mA)" },
                      },
                    },
                  }}
                />
              </div>
            </div>
            <GroupBox title="测量数据">
              <StatusBadge text="4 行" />
              <table className="w-full text-xs">
                <thead>
                  <tr>
                    {[
                      "序号",
                      "时间",
                      "设定电压(V)",
                      "读取电压(V)",
                      "测试电流(mA)",
                      "状态",
                    ].map((h) => (
                      <th key={h} className="text-left">
                        {h}
                      </th>
                    ))}
                  </tr>
                </thead>
                <tbody>
                  {DEMO_ROWS.map((r) => {
                    const demo = demoReadings(true, r.set, r.index > 1);
                    return (
                      <tr key={r.index} className="font-mono">
                        <td>{r.index}</td>
                        <td>{r.time}</td>
                        <td>{r.set.toFixed(3)}</td>
                        <td>{demo.voltage}</td>
                        <td>{demo.current}</td>
                        <td className="font-sans">{r.status}</td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            </GroupBox>
          </div>
          <div>
            <GroupBox title="Sweep 扫描">
              <StatusBadge text="DC Sweep" />
              <Select label="扫描类型" options={["线性 Sweep", "列表 Sweep"]} />
              {[
                ["起点", "0"],
                ["终点", "5"],
                ["步长", "0.5"],
                ["点数", "11"],
                ["稳定延时", "100 ms"],
              ].map(([l, v]) => (
                <ValueDisplay key={l} title={l} value={v} />
              ))}
              <textarea
                readOnly
                className="h-16 rounded border border-slate-200 bg-slate-50 p-1 font-mono text-xs"
                value="0, 0.5, 1.0, 1.5, 2.0"
              />
              <div className="flex gap-2">
                <PanelButton text="开始 Sweep" tone="primary" onClick={noop} />
                <PanelButton text="停止 Sweep" onClick={noop} />
              </div>
            </GroupBox>
          </div>
        </div>
      </section>
      <p className="fixed bottom-3 right-4 rounded bg-white/90 px-3 py-1 text-xs text-slate-600 shadow">
        安全状态：输出由快速测量区统一控制
      </p>
    </main>
  );
}
