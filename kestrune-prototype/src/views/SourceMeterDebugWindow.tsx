// Placeholder for the source-meter communication-log window.
export default function SourceMeterDebugWindow() {
  return (
    <main className="flex h-full items-center justify-center bg-slate-900 text-slate-100">
      <h1 className="text-lg font-semibold">源表通信调试</h1>
    </main>
  );
}
