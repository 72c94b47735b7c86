// Last-resort console reports for failures no view caught. The operator never
// sees these; a developer reads them in the web view's inspector.

export function installGlobalErrorReporting(win: Window): void {
  win.addEventListener("error", (event: ErrorEvent) => {
    const error = event.error as { message?: string; stack?: string } | null;
    console.error(
      "[Global] Uncaught error:",
      error?.message ?? event.message,
      error?.stack,
    );
  });
  win.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    // Our report replaces the browser's own, so each rejection shows once.
    event.preventDefault();
    const reason = event.reason as { message?: unknown } | null | undefined;
    console.error(
      "[Global] Unhandled rejection:",
      reason?.message ?? event.reason,
    );
  });
}
