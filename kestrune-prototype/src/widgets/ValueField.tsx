import { useEffect, useRef, useState } from "react";

export interface ValueFieldProps {
  label: string;
  unit?: string;
  value: string | number;
  onChange: (text: string) => void;
  disabled?: boolean;
  labelClassName?: string;
  variant?: "boxed" | "underline";
}

/** Shows a value; a click opens a small editor that commits with Enter or "确认". */
export function ValueField({
  label,
  unit,
  value,
  onChange,
  disabled = false,
  labelClassName = "",
  variant = "boxed",
}: ValueFieldProps) {
  const shown = String(value);
  const [open, setOpen] = useState(false);
  const [text, setText] = useState(shown);
  const box = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!open) setText(shown);
  }, [open, shown]);

  useEffect(() => {
    if (disabled) setOpen(false);
  }, [disabled]);

  useEffect(() => {
    if (!open) return;
    input.current?.focus();
    input.current?.select();
    const outside = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) cancel();
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  function cancel() {
    setText(shown);
    setOpen(false);
  }

  function commit() {
    if (text !== shown) onChange(text);
    setOpen(false);
  }

  const trigger =
    variant === "underline" ? (
      <span className="flex flex-col items-start">
        <span className={`text-[0.65rem] text-slate-500 ${labelClassName}`}>
          {label}
        </span>
        <span className="min-w-[4ch] border-b border-slate-400 font-mono text-sm">
          {shown}
        </span>
      </span>
    ) : (
      <span className="flex items-center gap-1.5">
        <span className={`text-xs text-slate-600 ${labelClassName}`}>
          {label}
        </span>
        <span className="min-w-[8ch] whitespace-nowrap rounded border border-slate-300 bg-white px-1.5 py-0.5 text-right font-mono text-sm">
          {shown}
        </span>
        {unit && <span className="text-xs text-slate-500">{unit}</span>}
      </span>
    );

  return (
    <div className="relative" ref={box}>
      <button
        type="button"
        disabled={disabled}
        onClick={() => setOpen(true)}
        className={
          disabled ? "cursor-not-allowed opacity-50" : "cursor-pointer"
        }
      >
        {trigger}
      </button>
      {open && (
        <div className="absolute left-0 top-full z-30 mt-1 flex w-max items-center gap-2 whitespace-nowrap rounded-md border border-slate-200 bg-white p-2 shadow-lg">
          <span className="whitespace-nowrap text-xs text-slate-600">
            {label}
          </span>
          <input
            ref={input}
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") commit();
              if (e.key === "Escape") cancel();
            }}
            className="w-24 rounded border border-slate-300 px-1.5 py-0.5 font-mono text-sm"
          />
          {unit && <span className="text-xs text-slate-500">{unit}</span>}
          <button
            type="button"
            onClick={cancel}
            className="rounded px-2 py-0.5 text-xs hover:bg-slate-100"
          >
            取消
          </button>
          <button
            type="button"
            onClick={commit}
            className="rounded bg-blue-600 px-2 py-0.5 text-xs text-white"
          >
            确认
          </button>
        </div>
      )}
    </div>
  );
}
