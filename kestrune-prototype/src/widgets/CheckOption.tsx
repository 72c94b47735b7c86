import type { ReactNode } from "react";

export interface CheckOptionProps {
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  children?: ReactNode;
  disabled?: boolean;
}

export function CheckOption({
  label,
  checked,
  onChange,
  children,
  disabled = false,
}: CheckOptionProps) {
  return (
    <label
      className={`flex items-center gap-1.5 text-sm ${disabled ? "cursor-not-allowed opacity-50" : "cursor-pointer"}`}
    >
      <input
        type="checkbox"
        checked={checked}
        disabled={disabled}
        onChange={(e) => onChange(e.target.checked)}
      />
      <span>{disabled ? `${label} (多选禁用)` : label}</span>
      {children}
    </label>
  );
}
