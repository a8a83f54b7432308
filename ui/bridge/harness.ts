// A stand-in for the shell's bridge in front-end tests: commands answer from a
// table, and tests emit core events by hand.
import type { Bridge, ChannelLike, CoreEvent, Unlisten } from './index'

export type CommandHandler = (args: unknown) => unknown

export interface Harness {
  bridge: Bridge
  calls: Array<{ command: string; args: unknown }>
  emitFromCore(event: string, payload: unknown): void
  listenerCount(event: string): number
}

export function createHarness(commands: Record<string, CommandHandler> = {}): Harness {
  const calls: Harness['calls'] = []
  const listeners = new Map<string, Set<(event: CoreEvent) => void>>()
  let nextChannel = 1

  class Channel<T> implements ChannelLike<T> {
    id = nextChannel++
    constructor(public onmessage: (message: T) => void = () => {}) {}
    toJSON() {
      return { __channel__: this.id }
    }
  }

  const bridge: Bridge = {
    invoke<T>(command: string, args?: Record<string, unknown> | Uint8Array): Promise<T> {
      calls.push({ command, args })
      const handler = commands[command]
      if (!handler) return Promise.reject(`Command ${command} not found`)
      try {
        return Promise.resolve(handler(args) as T)
      } catch (error) {
        return Promise.reject(error instanceof Error ? error.message : String(error))
      }
    },
    listen<T>(event: string, handler: (event: CoreEvent<T>) => void): Promise<Unlisten> {
      const set = listeners.get(event) ?? new Set()
      listeners.set(event, set)
      const wrapped = handler as (event: CoreEvent) => void
      set.add(wrapped)
      return Promise.resolve(() => {
        set.delete(wrapped)
      })
    },
    emit(event: string, payload?: unknown): Promise<void> {
      listeners.get(event)?.forEach((handler) => handler({ event, payload }))
      return Promise.resolve()
    },
    Channel: Channel as unknown as Bridge['Channel'],
    convertFileSrc: (path: string) => 'asset://localhost/' + encodeURIComponent(path),
    openUrl: (url: string) => bridge.invoke('plugin:opener|open_url', { url }),
    startDragging: () => bridge.invoke('plugin:window|start_dragging'),
  }

  return {
    bridge,
    calls,
    emitFromCore(event, payload) {
      listeners.get(event)?.forEach((handler) => handler({ event, payload }))
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0
    },
  }
}
