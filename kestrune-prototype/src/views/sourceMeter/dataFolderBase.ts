// Where the workbench's CSV and profile files go: the project, else the data
// root, else the program's own folder. A drive path would make no sense on
// this system, so only a plain browser, which stores files by name, keeps one.

export const BROWSER_DATA_ROOT = "C:\\KestruneData";

export async function workbenchDataBase(
  settings: { projectPath: string; dataRootPath: string },
  desktop: boolean,
  programFolder: () => Promise<string | null>,
): Promise<string | null> {
  if (settings.projectPath) return settings.projectPath;
  if (settings.dataRootPath) return settings.dataRootPath;
  return desktop ? programFolder() : BROWSER_DATA_ROOT;
}
