// Range mode and range, as the source and the measurement panels both offer them.

import { preferredFixedRange, type RangeEntry } from "./workbenchFunctions";
import { FieldRow, SelectField } from "./workbenchWidgets";

const RANGE_MODES = [
  { value: "auto", label: "自动量程" },
  { value: "fixed", label: "固定量程" },
];

export default function RangeFields({
  name,
  ranges,
  value,
  voltage,
  unit,
  onChange,
}: {
  name: string;
  ranges: RangeEntry[];
  value: string;
  voltage: boolean;
  unit?: string;
  onChange: (range: string) => void;
}) {
  return (
    <>
      <FieldRow label="量程模式">
        <SelectField
          label={`${name}量程模式`}
          value={value === "auto" ? "auto" : "fixed"}
          onChange={(m) =>
            onChange(
              m === "auto" ? "auto" : preferredFixedRange(ranges, voltage),
            )
          }
          options={RANGE_MODES}
        />
      </FieldRow>
      <FieldRow label="量程" unit={unit}>
        <SelectField
          label={`${name}量程`}
          value={value}
          onChange={onChange}
          options={ranges.map((r) => ({ value: r.id, label: r.label }))}
        />
      </FieldRow>
    </>
  );
}
