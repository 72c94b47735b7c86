// A device serial becomes one folder name beside the program, so it must never
// lead anywhere else: separators, characters Windows refuses in names, control
// characters and names made only of dots are replaced.

const UNSAFE = /[<>:"/\\|?*\u0000-\u001f]/g;

export function sanitizeSerial(serial: unknown): string {
  const text = typeof serial === "string" ? serial.trim() : "";
  const safe = text.replace(UNSAFE, "_");
  return /^\.+$/.test(safe) ? safe.replace(/\./g, "_") : safe;
}
