// Load on the machine for a measurement: processes that only burn CPU, as
// many as TARNWICK_MEASURE_LOAD asks for (none by default), and on request
// loops that start programs. They are this process's own children and end
// with stopLoad, or with this process.
import { spawn, type ChildProcess } from 'node:child_process'

export const LOAD = Number(process.env.TARNWICK_MEASURE_LOAD ?? 0)

const burners: ChildProcess[] = []

// `count` loops that only burn CPU, and `spawning` loops that start a short
// program over and over (the load of a busy desktop, where programs come and
// go: it slows every process start, which CPU burners alone hardly do).
export function startLoad(count = LOAD, spawning = 0): void {
  for (let i = 0; i < count; i++) burners.push(spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }))
  for (let i = 0; i < spawning; i++)
    burners.push(spawn('sh', ['-c', 'while :; do /bin/true; done'], { stdio: 'ignore' }))
}

export function stopLoad(): void {
  for (const burner of burners.splice(0)) burner.kill('SIGKILL')
}

// How the machine was during a measurement, for its printed figures.
export function loadNote(): string {
  return LOAD > 0 ? `with ${LOAD} CPU-burning processes beside it` : 'with no load of its own beside it'
}
