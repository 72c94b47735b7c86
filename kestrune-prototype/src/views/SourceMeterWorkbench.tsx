import { memo } from "react";

// Placeholder for the source-meter tab of the main window.
function SourceMeterWorkbench() {
  return <section className="h-full" />;
}

export default memo(SourceMeterWorkbench);
