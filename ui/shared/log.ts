// Failures the page goes on without. A call that only helps (a layout nudge,
// a usage event, a prefetch) may fail without the player being told, but the
// console still says which call failed and why, so that a fault does not
// vanish. Use it as `.catch(logFailure('what was being done'))`.
export function logFailure(context: string): (error: unknown) => void {
  return (error: unknown) => console.warn(`[tarnwick] ${context} failed:`, error)
}
