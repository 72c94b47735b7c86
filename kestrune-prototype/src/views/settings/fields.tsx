// Inputs of the settings view. A number the operator types reaches the working
// copy only when it is one; until then the field says so and keeps its text.

import { useEffect, useState, type ReactNode } from "react";
import { NOT_A_NUMBER, parseNumberText } from "./settingsChecks";

export function SettingsField({
  label,
  value,
  unit,
  onChange,
  fieldKey,
  onValidity,
  problem,
}: {
  label: string;
  value: unknown;
  unit?: string;
  onChange: (value: number) => void;
  /** Why a number is still not acceptable, or null; such a number is not applied either. */
  problem?: (value: number) => string | null;
  /** Which setting this is, for `onValidity`, which must keep its identity. */
  fieldKey: string;
  onValidity: (key: string, valid: boolean) => void;
}) {
  const shown =
    typeof value === "number" && Number.isFinite(value) ? String(value) : "";
  const [text, setText] = useState(shown);
  const parsedText = parseNumberText(text);
  const message =
    parsedText === null ? NOT_A_NUMBER : (problem?.(parsedText) ?? null);
  const valid = message === null;
  // A reset or a new working copy replaces what was typed.
  useEffect(() => {
    setText((current) =>
      parseNumberText(current) === (value as number) ? current : shown,
    );
  }, [value, shown]);
  useEffect(() => onValidity(fieldKey, valid), [fieldKey, valid, onValidity]);
  // Out of sight the working copy keeps its last valid value, which may be applied.
  useEffect(() => () => onValidity(fieldKey, true), [fieldKey, onValidity]);
  return (
    <label className="flex items-center gap-2 py-1 text-sm">
      <span className="w-28 shrink-0 text-slate-600">{label}</span>
      <input
        aria-label={label}
        aria-invalid={!valid}
        className={`w-32 rounded border px-2 py-0.5 ${valid ? "border-slate-300" : "border-red-400"}`}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          const parsed = parseNumberText(e.target.value);
          if (parsed !== null && !problem?.(parsed)) onChange(parsed);
        }}
      />
      {unit && <span className="text-slate-500">{unit}</span>}
      {message && <span className="text-xs text-red-600">{message}</span>}
    </label>
  );
}

/** A bound of a range: an empty field is not a number, and the range check says so. */
export function BoundInput({
  label,
  value,
  disabled,
  onChange,
}: {
  label: string;
  value: number | null | undefined;
  disabled?: boolean;
  onChange: (value: number) => void;
}) {
  return (
    <input
      type="number"
      aria-label={label}
      disabled={disabled}
      className="w-24 rounded border border-slate-300 px-1 py-0.5 disabled:bg-slate-100"
      value={typeof value === "number" && Number.isFinite(value) ? value : ""}
      onChange={(e) =>
        onChange(e.target.value === "" ? Number.NaN : Number(e.target.value))
      }
    />
  );
}

export function Heading({ children }: { children: ReactNode }) {
  return (
    <h3 className="mb-2 mt-4 text-sm font-semibold text-slate-700">
      {children}
    </h3>
  );
}

export function RangeMessage({ text }: { text: string | null }) {
  return text ? <div className="text-xs text-red-600">{text}</div> : null;
}
