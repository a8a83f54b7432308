// A stand-in for the shell's bridge in front-end tests: commands answer from a
// table (a value, a thrown error text, or a promise the test settles later),
// every command is written to a journal, and tests emit core events by hand.
import type { Bridge, ChannelLike, CoreEvent, Unlisten } from './index'

export type CommandHandler = (args: unknown) => unknown

export interface JournalEntry {
  command: string
  args: unknown
}

// An answer the test gives when it chooses: the command stays unanswered
// until then (a slow core).
export interface Deferred<T = unknown> {
  promise: Promise<T>
  resolve(value: T): void
  reject(error: unknown): void
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((done, fail) => {
    resolve = done
    reject = fail
  })
  return { promise, resolve, reject }
}

export interface Harness {
  bridge: Bridge
  // Every command in the order the page invoked it.
  calls: JournalEntry[]
  // The names of the journal's commands, without the shell's own.
  commandNames(): string[]
  callsOf(command: string): JournalEntry[]
  // A call's arguments with the card list it stands for in place of its key:
  // the page sends a list once under a `cardsKey` and then names only the
  // key (bridge/api.ts).
  argsOf(entry: JournalEntry | undefined): unknown
  // Replaces (or adds) the answer of one command.
  answer(command: string, handler: CommandHandler): void
  // Channels the page passed as arguments, by id, for tests that stream.
  channel(id: number): ChannelLike | undefined
  emitFromCore(event: string, payload?: unknown): void
  // Events the page asked the core to broadcast.
  emitted: Array<{ event: string; payload: unknown }>
  listenerCount(event: string): number
}

export function createHarness(commands: Record<string, CommandHandler> = {}): Harness {
  const handlers = new Map(Object.entries(commands))
  const calls: JournalEntry[] = []
  const emitted: Harness['emitted'] = []
  const listeners = new Map<string, Set<(event: CoreEvent) => void>>()
  const channels = new Map<number, ChannelLike>()
  let nextChannel = 1

  class Channel<T> implements ChannelLike<T> {
    id = nextChannel++
    constructor(public onmessage: (message: T) => void = () => {}) {
      channels.set(this.id, this as unknown as ChannelLike)
    }
    toJSON() {
      return { __channel__: this.id }
    }
  }

  const deliver = (event: string, payload: unknown) => {
    for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload })
  }

  const bridge: Bridge = {
    invoke<T>(command: string, args?: Record<string, unknown> | Uint8Array): Promise<T> {
      calls.push({ command, args })
      const handler = handlers.get(command)
      if (!handler) return Promise.reject(`Command ${command} not found`)
      try {
        // A handler's rejected promise passes its reason on unchanged.
        return Promise.resolve(handler(args)).then(
          (value) => value as T,
          (error: unknown) => Promise.reject(error instanceof Error ? error.message : error),
        )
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
      emitted.push({ event, payload: payload ?? null })
      deliver(event, payload ?? null)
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
    commandNames: () => calls.map((c) => c.command).filter((name) => !name.startsWith('plugin:')),
    callsOf: (command) => calls.filter((c) => c.command === command),
    argsOf: (entry) => {
      if (!entry || typeof entry.args !== 'object' || entry.args === null || !('cardsKey' in entry.args)) return entry?.args
      const { cardsKey, ...args } = entry.args as Record<string, unknown>
      let cards: unknown = args.cards
      for (const call of calls.slice(0, calls.indexOf(entry) + 1)) {
        const sent = call.args as Record<string, unknown> | undefined
        if (sent && sent.cardsKey === cardsKey && 'cards' in sent) cards = sent.cards
      }
      return { cards, ...args }
    },
    answer: (command, handler) => {
      handlers.set(command, handler)
    },
    channel: (id) => channels.get(id),
    emitFromCore: (event, payload = null) => deliver(event, payload),
    emitted,
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
  }
}
