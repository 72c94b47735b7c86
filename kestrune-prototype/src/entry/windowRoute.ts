export type WindowView =
  "source-meter-debug" | "source-meter-prototype" | "main";

/** Every window loads the same document; the `window` query picks its view. */
export function selectWindowView(search: string): WindowView {
  const value = new URLSearchParams(search).get("window");
  if (value === "source-meter-debug" || value === "source-meter-prototype") {
    return value;
  }
  return "main";
}
