// Placeholder for the static source-meter prototype layout.
export default function SourceMeterPrototypeWindow() {
  return (
    <main className="flex h-full">
      <aside className="w-56 border-r border-slate-200 bg-white" />
      <section className="flex-1" />
    </main>
  );
}
