// The one check every save of the spectrum on display makes: a spectrum held
// from before a failed acquisition is an old measurement, and written with the
// time of saving it would pass for a new one.

export function staleSpectrumText(failure: string): string {
  return `最近一次采集失败（${failure}），当前光谱是失败前的数据，不能作为新的测量保存`;
}

/** Rejects the save while `lastFailure`, the latest acquisition's error, is set. */
export function refuseStaleSpectrum(lastFailure: string | null): void {
  if (lastFailure !== null) throw new Error(staleSpectrumText(lastFailure));
}
