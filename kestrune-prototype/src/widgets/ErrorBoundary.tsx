import { Component, type ErrorInfo, type ReactNode } from "react";

export interface ErrorBoundaryProps {
  children: ReactNode;
  fallback?: ReactNode;
  onError?: (error: Error, details: ErrorInfo) => void;
}

/** Replaces only the broken view, so the rest of the window stays usable. */
export class ErrorBoundary extends Component<
  ErrorBoundaryProps,
  { error: Error | null }
> {
  state = { error: null as Error | null };

  static getDerivedStateFromError(error: Error) {
    return { error };
  }

  componentDidCatch(error: Error, details: ErrorInfo) {
    console.error("[ErrorBoundary] Caught:", error.message, error.stack);
    this.props.onError?.(error, details);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    if (this.props.fallback !== undefined) return this.props.fallback;
    return (
      <div className="m-4 rounded-md border border-red-200 bg-red-50 p-4 text-sm text-red-700">
        <p className="font-semibold">组件渲染异常</p>
        <p className="mt-1 font-mono text-xs">{error.message}</p>
        <button
          type="button"
          onClick={() => this.setState({ error: null })}
          className="mt-3 rounded bg-red-600 px-3 py-1 text-xs text-white"
        >
          重试
        </button>
      </div>
    );
  }
}
