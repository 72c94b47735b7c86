import App from "../App";
import { AppProvider } from "../state/AppState";
import SourceMeterDebugWindow from "../views/SourceMeterDebugWindow";
import SourceMeterPrototypeWindow from "../views/SourceMeterPrototypeWindow";
import type { WindowView } from "./windowRoute";

export default function PageRoot({ view }: { view: WindowView }) {
  switch (view) {
    case "source-meter-debug":
      return <SourceMeterDebugWindow />;
    case "source-meter-prototype":
      return <SourceMeterPrototypeWindow />;
    default:
      return (
        <AppProvider>
          <App />
        </AppProvider>
      );
  }
}
