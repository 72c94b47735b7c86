// Placeholder: the view of the tab "CIE" is built with its own work.
export default function CieView() {
  return (
    <section className="flex h-full items-center justify-center text-sm text-slate-400">
      CIE
    </section>
  );
}
