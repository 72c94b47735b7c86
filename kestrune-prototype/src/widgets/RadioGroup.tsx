// A row of radio buttons for one choice.

export interface RadioOption<T extends string> {
  value: T;
  label: string;
}

export function RadioGroup<T extends string>({
  name,
  label,
  options,
  value,
  onChange,
  className = "flex flex-wrap items-center gap-2",
}: {
  name: string;
  /** Shown before the buttons and read out as the group's name. */
  label?: string;
  options: RadioOption<T>[];
  value: T;
  onChange: (value: T) => void;
  className?: string;
}) {
  return (
    <div role="radiogroup" aria-label={label ?? name} className={className}>
      {label && <span className="text-xs text-slate-600">{label}</span>}
      {options.map((option) => (
        <label key={option.value} className="flex items-center gap-1">
          <input
            type="radio"
            name={name}
            checked={value === option.value}
            onChange={() => onChange(option.value)}
          />
          {option.label}
        </label>
      ))}
    </div>
  );
}
