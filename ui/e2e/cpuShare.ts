// The CPU the program's processes use over a while: the program, WebKit's
// web and network processes and the scanner helper, read from /proc as a
// share of one core, for the measurements of pages left alone.
import { readFileSync } from 'node:fs'
import { processTree, sleep, statFields } from './program'

const CLOCK_TICKS = 100 // USER_HZ: /proc counts CPU time in hundredths of a second

// CPU time (user + system, in clock ticks) of one process, or null when gone.
function cpuTicks(pid: number): number | null {
  const fields = statFields(pid)
  return fields && Number(fields[11]) + Number(fields[12])
}

// A process's command name, as /proc has it.
function processName(pid: number): string {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim()
  } catch {
    return String(pid)
  }
}

export interface Share {
  // Percent of one core.
  share: number
  // How it splits between the processes, by name.
  split: string
}

// The share of one core (percent) that the program's processes used over
// `windowMs` after `settleMs` (every process below the driver, the driver
// itself left out), and how it splits between them by process name.
export async function cpuShare(driverPid: number, windowMs: number, settleMs: number): Promise<Share> {
  await sleep(settleMs)
  const programs = () => processTree(driverPid).filter((pid) => pid !== driverPid)
  const before = new Map(programs().map((pid) => [pid, cpuTicks(pid) ?? 0]))
  const started = Date.now()
  await sleep(windowMs)
  let used = 0
  const byName = new Map<string, number>()
  for (const pid of programs()) {
    const now = cpuTicks(pid)
    if (now === null) continue
    const ticks = now - (before.get(pid) ?? 0)
    used += ticks
    const name = processName(pid)
    byName.set(name, (byName.get(name) ?? 0) + ticks)
  }
  const seconds = (Date.now() - started) / 1000
  const share = (ticks: number) => (100 * ticks) / CLOCK_TICKS / seconds
  const split = [...byName].map(([name, ticks]) => `${name} ${share(ticks).toFixed(1)} %`).join(', ')
  return { share: share(used), split }
}
