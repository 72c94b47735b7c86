// The few Node functions that tests running native tools use; the page itself
// is typed for the browser only.
declare module "node:child_process" {
  export function execFileSync(
    file: string,
    args?: readonly string[] | { input?: string },
    options?: { input?: string },
  ): { toString(): string };
}
declare module "node:fs" {
  export function mkdtempSync(prefix: string): string;
  export function readFileSync(path: string, encoding: "utf8"): string;
}
declare module "node:os" {
  export function tmpdir(): string;
}
declare module "node:path" {
  const path: { join(...parts: string[]): string };
  export default path;
}
declare module "node:url" {
  export function fileURLToPath(url: URL): string;
}
