// Placeholder: the view of the tab "光谱" is built with its own work.
export default function SpectrumView() {
  return (
    <section className="flex h-full items-center justify-center text-sm text-slate-400">
      光谱
    </section>
  );
}
