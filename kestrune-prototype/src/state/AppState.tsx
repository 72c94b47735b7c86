import type { ReactNode } from "react";

// Placeholder for the application state provider; the shell and its views
// will read and dispatch through it.
export function AppProvider({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
