// Which previews the preview window takes: the core numbers each preview the
// main window asks for, and a preview reported closed stays stale for good.

export interface PreviewGate {
  highestClosed: number
}

export function acceptsPreview(gate: PreviewGate, token: number, shownToken: number | null): boolean {
  if (token <= gate.highestClosed) return false
  return shownToken === null || token >= shownToken
}

export function closePreview(gate: PreviewGate, token: number): void {
  if (token > gate.highestClosed) gate.highestClosed = token
}
