// Placeholder: the view of the tab "设置" is built with its own work.
export default function SettingsView() {
  return (
    <section className="flex h-full items-center justify-center text-sm text-slate-400">
      设置
    </section>
  );
}
