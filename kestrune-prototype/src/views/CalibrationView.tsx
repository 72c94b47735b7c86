// Placeholder: the calibration view is built with its own work.
export interface CalibrationViewProps {
  onOperationTip: (tip: string) => void;
  projectPath: string;
}

export default function CalibrationView(_props: CalibrationViewProps) {
  return (
    <section className="flex h-full items-center justify-center text-sm text-slate-400">
      定标
    </section>
  );
}
