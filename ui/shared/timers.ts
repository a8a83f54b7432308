// A repeating task that never overlaps itself: when a tick comes while the
// previous run is still waiting for the core, that tick is skipped, so a slow
// core never gets a pile of the same request.
import { logFailure } from './log'

export interface RepeatingTask {
  stop(): void
}

export function startSingleFlight(intervalMs: number, task: () => Promise<unknown>): RepeatingTask {
  let running = false
  const timer = setInterval(() => {
    if (running) return
    running = true
    task()
      .catch(logFailure('a repeating task'))
      .finally(() => {
        running = false
      })
  }, intervalMs)
  return { stop: () => clearInterval(timer) }
}
