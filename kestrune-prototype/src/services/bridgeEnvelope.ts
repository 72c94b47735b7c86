// Every program command answers with an envelope: the spectrometer commands
// with a vendor and a `BridgeErrorKind` name as error, the source-meter
// commands without a vendor and with an error object {code, message}. Both are
// read by the same rules.

export interface ResponseMeta {
  vendor_error_code?: number | null;
  vendor_error_message?: string | null;
  raw_function?: string | null;
  session_id?: string | null;
}

export interface SourceMeterError {
  code?: string | null;
  message?: string | null;
}

export interface BridgeEnvelope<T = unknown> {
  vendor?: string | null;
  supported?: boolean;
  success?: boolean;
  data?: T | null;
  error?: string | SourceMeterError | null;
  meta?: ResponseMeta | null;
}

export type UnpackedReply<T = unknown> =
  | { kind: "success"; data: T; message?: undefined }
  | {
      kind: "error" | "unsupported";
      data: null;
      message: string;
      /** The device error kind the envelope named (`TransportError`, ...), when it named one. */
      errorKind?: string;
      /** The device (session) the failure belongs to, when the envelope named one. */
      sessionId?: string;
    };

export const DEFAULT_FAILURE_MESSAGE = "桌面命令执行失败";
export const UNSUPPORTED_MESSAGE = "当前设备不存在相关功能";

function textPiece(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const trimmed = value.trim();
  return trimmed === "" ? null : trimmed;
}

export function describeBridgeFailure(
  envelope: BridgeEnvelope,
  fallback: string,
): string {
  const pieces: (string | null)[] = [];
  const { error, meta } = envelope;
  if (typeof error === "string") {
    pieces.push(textPiece(error));
  } else if (error && typeof error === "object") {
    pieces.push(textPiece(error.code), textPiece(error.message));
  }
  if (meta && typeof meta === "object") {
    pieces.push(textPiece(meta.vendor_error_message));
    pieces.push(textPiece(meta.raw_function));
    if (
      typeof meta.vendor_error_code === "number" &&
      Number.isFinite(meta.vendor_error_code)
    ) {
      pieces.push(String(meta.vendor_error_code));
    }
  }
  const present = pieces.filter((p): p is string => p !== null);
  return present.length > 0 ? present.join(" | ") : fallback;
}

export function unpackBridgeResponse<T = unknown>(
  answer: unknown,
): UnpackedReply<T> {
  const envelope: BridgeEnvelope<T> =
    answer && typeof answer === "object" ? (answer as BridgeEnvelope<T>) : {};
  if (envelope.success === true) {
    return { kind: "success", data: (envelope.data ?? null) as T };
  }
  if (envelope.supported === true) {
    const errorKind = textPiece(envelope.error);
    const meta = envelope.meta;
    const sessionId =
      meta && typeof meta === "object" ? textPiece(meta.session_id) : null;
    return {
      kind: "error",
      data: null,
      message: describeBridgeFailure(envelope, DEFAULT_FAILURE_MESSAGE),
      ...(errorKind === null ? {} : { errorKind }),
      ...(sessionId === null ? {} : { sessionId }),
    };
  }
  return {
    kind: "unsupported",
    data: null,
    message: describeBridgeFailure(envelope, UNSUPPORTED_MESSAGE),
  };
}
