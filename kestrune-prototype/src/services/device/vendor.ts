// Vendors the program drives, and how operator texts name them.

export type VendorName = "Tolvex" | "Ocean";

const TOLVEX_MARKS = ["岚砾", "宀氱牼"]; // the brand, and its UTF-8 bytes read as GBK
const OCEAN_MARKS = ["海洋", "娴锋磱"];

/** The vendor a text names, or null when it names none the program drives. */
export function normalizeVendor(value: unknown): VendorName | null {
  if (typeof value !== "string") return null;
  if (value === "Tolvex" || value === "Ocean") return value;
  const lower = value.toLowerCase();
  if (lower.includes("tolvex") || TOLVEX_MARKS.some((m) => value.includes(m))) {
    return "Tolvex";
  }
  if (lower.includes("ocean") || OCEAN_MARKS.some((m) => value.includes(m))) {
    return "Ocean";
  }
  return null;
}
