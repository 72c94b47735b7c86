// Placeholder: the view of the tab "EQE" is built with its own work.
export default function EqeView() {
  return (
    <section className="flex h-full items-center justify-center text-sm text-slate-400">
      EQE
    </section>
  );
}
