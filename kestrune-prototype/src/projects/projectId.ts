// A project's id is derived from its name and folder, so the same project
// gets the same id on every machine and in every registry.

/** The path as ids see it: "/" separators, no trailing separator. */
export function comparablePath(path: string): string {
  return path.replace(/\\/g, "/").replace(/\/+$/, "");
}

export function projectIdFor(name: string, path: string): string {
  const text = `${name}:${comparablePath(path)}`;
  let hash = 0;
  for (let i = 0; i < text.length; i += 1) {
    hash = (Math.imul(hash, 31) + text.charCodeAt(i)) | 0;
  }
  // Math.abs of the smallest 32-bit value is 2^31 as a double, which is what we want.
  return `project-${Math.abs(hash).toString(36)}`;
}
