// The small input and display pieces the source-meter views are built from.

import { useEffect, useId, useState, type ReactNode } from "react";

type Tone = "neutral" | "success" | "warning" | "danger";

const BADGE_TONES: Record<Tone, string> = {
  neutral: "bg-slate-100 text-slate-600",
  success: "bg-emerald-100 text-emerald-700",
  warning: "bg-amber-100 text-amber-700",
  danger: "bg-rose-100 text-rose-700",
};

export function StatusBadge({
  text,
  tone = "neutral",
}: {
  text: string;
  tone?: Tone;
}) {
  return (
    <span
      className={`rounded-full px-2 py-0.5 text-xs font-medium ${BADGE_TONES[tone]}`}
    >
      {text}
    </span>
  );
}

export function FieldRow({
  label,
  unit,
  children,
}: {
  label: string;
  unit?: string;
  children: ReactNode;
}) {
  const id = useId();
  return (
    <div
      className="flex items-center gap-2 text-sm"
      role="group"
      aria-labelledby={id}
    >
      <span id={id} className="w-24 shrink-0 text-slate-600">
        {label}
      </span>
      <div className="min-w-0 flex-1">{children}</div>
      {unit !== undefined && (
        <span className="w-10 text-xs text-slate-500">{unit}</span>
      )}
    </div>
  );
}

const inputClass =
  "w-full rounded border border-slate-300 bg-white px-2 py-1 text-sm disabled:bg-slate-100 disabled:text-slate-400";

function readNumber(text: string): number | null {
  if (text.trim() === "" || text.trim() === "-") return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

export function NumberField({
  value,
  onChange,
  step = 0.001,
  disabled,
  label,
}: {
  value: number;
  onChange: (value: number) => void;
  step?: number;
  disabled?: boolean;
  label?: string;
}) {
  const shown = (v: number) => (Number.isFinite(v) ? String(v) : "0");
  const [text, setText] = useState(shown(value));
  useEffect(() => {
    // An outside change wins unless the text already reads as that number.
    setText((current) =>
      readNumber(current) === value ? current : shown(value),
    );
  }, [value]);
  return (
    <input
      type="number"
      aria-label={label}
      className={inputClass}
      value={text}
      step={step}
      disabled={disabled}
      onChange={(e) => {
        setText(e.target.value);
        const parsed = readNumber(e.target.value);
        if (parsed !== null) onChange(parsed);
      }}
      onBlur={() => {
        const parsed = readNumber(text);
        if (parsed === null) {
          setText(shown(value));
        } else {
          setText(String(parsed));
          onChange(parsed);
        }
      }}
    />
  );
}

export interface Option {
  value: string;
  label: string;
  disabled?: boolean;
}

export function SelectField({
  value,
  onChange,
  options,
  disabled,
  label,
}: {
  value: string;
  onChange: (value: string) => void;
  options: readonly Option[];
  disabled?: boolean;
  label?: string;
}) {
  return (
    <select
      aria-label={label}
      className={inputClass}
      value={value}
      disabled={disabled}
      onChange={(e) => onChange(e.target.value)}
    >
      {options.map((o) => (
        <option key={o.value} value={o.value} disabled={o.disabled}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

export function LabeledSelect(props: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  options: readonly Option[];
  disabled?: boolean;
}) {
  return (
    <label className="flex items-center gap-1 rounded border border-slate-300 px-2 py-0.5 text-xs">
      <span className="text-slate-500">{props.label}</span>
      <select
        className="bg-transparent text-sm outline-none"
        value={props.value}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.target.value)}
      >
        {props.options.map((o) => (
          <option key={o.value} value={o.value} disabled={o.disabled}>
            {o.label}
          </option>
        ))}
      </select>
    </label>
  );
}

const BUTTON_TONES = {
  default: "border-slate-300 bg-white text-slate-700 hover:bg-slate-50",
  primary: "border-sky-600 bg-sky-600 text-white hover:bg-sky-700",
  success: "border-emerald-600 bg-emerald-600 text-white hover:bg-emerald-700",
  danger: "border-rose-600 bg-rose-600 text-white hover:bg-rose-700",
};

export function PanelButton({
  text,
  onClick,
  tone = "default",
  disabled,
  icon,
}: {
  text: string;
  onClick: () => void;
  tone?: keyof typeof BUTTON_TONES;
  disabled?: boolean;
  icon?: ReactNode;
}) {
  return (
    <button
      type="button"
      className={`inline-flex items-center gap-1 rounded border px-3 py-1 text-sm disabled:cursor-not-allowed disabled:opacity-40 ${BUTTON_TONES[tone]}`}
      onClick={onClick}
      disabled={disabled}
    >
      {icon}
      {text}
    </button>
  );
}

export function GroupBox({
  title,
  children,
}: {
  title: string;
  children: ReactNode;
}) {
  return (
    <fieldset className="rounded-md border border-slate-200 bg-white px-3 pb-3 pt-1">
      <legend className="px-1 text-sm font-semibold text-slate-700">
        {title}
      </legend>
      <div className="flex flex-col gap-2">{children}</div>
    </fieldset>
  );
}

export function TextLabel({ text }: { text: string }) {
  return <span className="text-xs text-slate-500">{text}</span>;
}

export function ToolButton({
  text,
  onClick,
  disabled,
  tooltip,
}: {
  text: string;
  onClick: () => void;
  disabled?: boolean;
  tooltip?: string;
}) {
  return (
    <button
      type="button"
      title={tooltip}
      className="rounded border border-slate-300 px-2 py-0.5 text-xs hover:bg-slate-50 disabled:opacity-40"
      onClick={onClick}
      disabled={disabled}
    >
      {text}
    </button>
  );
}

export function ValueDisplay({
  title,
  value,
  unit,
  dark,
}: {
  title: string;
  value: string;
  unit?: string;
  dark?: boolean;
}) {
  return (
    <div
      className={`flex items-center justify-between rounded px-2 py-1 font-mono text-sm ${
        dark ? "bg-slate-900 text-emerald-300" : "bg-slate-50 text-slate-800"
      }`}
      aria-label={title}
    >
      <span className="font-sans text-xs text-slate-500">{title}</span>
      <span data-testid={`value-${title}`}>{value}</span>
      <span className="w-8 text-right text-xs text-slate-500">{unit}</span>
    </div>
  );
}
