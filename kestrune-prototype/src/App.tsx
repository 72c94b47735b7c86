import { useEffect, useState } from "react";
import { getExecutableDir, isDesktopHost } from "./services/deviceBridge";

// Placeholder for the application shell: it shows the product and the folder
// the program runs from, which also proves the command channel end to end.
export default function App() {
  const [executableDir, setExecutableDir] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    void getExecutableDir().then((dir) => {
      if (live) setExecutableDir(dir);
    });
    return () => {
      live = false;
    };
  }, []);

  return (
    <main className="flex h-full flex-col items-center justify-center gap-2">
      <h1 className="text-2xl font-semibold">Kestrune 3.2.3</h1>
      <p className="font-mono text-sm text-slate-500" data-testid="host">
        {isDesktopHost() ? (executableDir ?? "") : "browser"}
      </p>
    </main>
  );
}
