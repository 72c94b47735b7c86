export function Divider() {
  return <span className="select-none px-1 text-slate-300">|</span>;
}
