// Placeholder: the view of the tab "时序" is built with its own work.
export default function TimeSeriesView() {
  return (
    <section className="flex h-full items-center justify-center text-sm text-slate-400">
      时序
    </section>
  );
}
