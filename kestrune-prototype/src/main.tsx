import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "@fontsource/inter/400.css";
import "@fontsource/inter/500.css";
import "@fontsource/inter/600.css";
import "@fontsource/inter/700.css";
import "@fontsource/inter/800.css";
import "@fontsource/inter/900.css";
import "@fontsource/jetbrains-mono/500.css";
import "@fontsource/jetbrains-mono/700.css";
import "./index.css";
import PageRoot from "./entry/PageRoot";
import { startRootScaling } from "./entry/rootScaling";
import { installGlobalErrorReporting } from "./entry/globalErrors";
import { selectWindowView } from "./entry/windowRoute";

startRootScaling(window);
installGlobalErrorReporting(window);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <PageRoot view={selectWindowView(window.location.search)} />
  </StrictMode>,
);
