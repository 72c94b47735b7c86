// Paths come from the program in the form of the machine it runs on: drive
// paths with "\" on Windows, POSIX paths on Linux. A path the page extends
// keeps the separator it already uses, so no file name on Linux ever gains a
// backslash, and Windows paths stay native.

export type Separator = "\\" | "/";

const DRIVE_ONLY = /^[A-Za-z]:$/;
const DRIVE_PREFIX = /^[A-Za-z]:/;
const ANY_SEPARATOR = /[\\/]/;

export function separatorOf(path: string): Separator {
  if (DRIVE_PREFIX.test(path) || path.startsWith("\\\\")) return "\\";
  if (path.startsWith("/")) return "/";
  const first = path.match(ANY_SEPARATOR);
  return first?.[0] === "\\" ? "\\" : "/";
}

export function stripTrailingSeparators(path: string): string {
  return path.replace(/[\\/]+$/, "");
}

/**
 * Appends `parts` to `base` with the base's separator. Parts may themselves
 * hold "/" or "\" (e.g. "data\\x.json"); they are split and rejoined so the
 * result uses one separator throughout the appended part.
 */
export function joinPath(base: string, ...parts: string[]): string {
  const sep = separatorOf(base);
  const segments = parts
    .flatMap((part) => part.split(/[\\/]+/))
    .filter((s) => s !== "");
  if (segments.length === 0) return base;
  const tail = segments.join(sep);
  if (base === "") return tail;
  const head = stripTrailingSeparators(base);
  if (head === "") return base[0] + tail; // filesystem root, "/" or "\"
  return head + sep + tail;
}

/** The folder that holds `path`; "" when the path has no folder part. */
export function parentPath(path: string): string {
  const trimmed = stripTrailingSeparators(path);
  if (trimmed === "") return path.slice(0, 1);
  if (DRIVE_ONLY.test(trimmed)) return trimmed + "\\";
  const cut = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  if (cut < 0) return "";
  const head = trimmed.slice(0, cut);
  if (head === "") return trimmed[0];
  if (DRIVE_ONLY.test(head)) return head + "\\";
  return stripTrailingSeparators(head) || trimmed[0];
}

/** The last component of `path`; "" for a root. */
export function baseName(path: string): string {
  const trimmed = stripTrailingSeparators(path);
  if (DRIVE_ONLY.test(trimmed)) return "";
  const cut = Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\"));
  return trimmed.slice(cut + 1);
}

/**
 * Collapses runs of separators into single ones of the path's own kind, so
 * "D:/Lab//demo" becomes "D:\Lab\demo" and "/srv//lab" stays a POSIX path.
 * A UNC path keeps its leading pair.
 */
export function normalizeSeparators(path: string): string {
  const sep = separatorOf(path);
  const unc = /^[\\/]{2}(?=[^\\/])/.test(path) && sep === "\\";
  const body = path.replace(/[\\/]+/g, sep);
  return unc ? "\\" + body : body;
}
