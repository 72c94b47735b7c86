// Placeholder: the view of the tab "数据" is built with its own work.
export default function DataBrowserView() {
  return (
    <section className="flex h-full items-center justify-center text-sm text-slate-400">
      数据
    </section>
  );
}
