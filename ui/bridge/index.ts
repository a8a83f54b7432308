// The one path from the front end to the core. The shell injects its bridge
// into every page as window.__TARNWICK__; this module types it and lets tests
// put a harness in its place.

import type { AnyCommandName } from './commands'
import type { CoreEventName } from './events'

export type { AnyCommandName, CommandName } from './commands'
export type { CoreEventName } from './events'

export type Unlisten = () => void

export interface CoreEvent<T = unknown> {
  event: string
  payload: T
}

export interface ChannelLike<T = unknown> {
  id: number
  onmessage: (message: T) => void
}

export interface Bridge {
  invoke<T = unknown>(command: string, args?: Record<string, unknown> | Uint8Array): Promise<T>
  listen<T = unknown>(event: string, handler: (event: CoreEvent<T>) => void): Promise<Unlisten>
  emit(event: string, payload?: unknown): Promise<void>
  Channel: new <T = unknown>(onmessage?: (message: T) => void) => ChannelLike<T>
  convertFileSrc(path: string): string
  openUrl(url: string): Promise<void>
  startDragging(): Promise<void>
}

declare global {
  interface Window {
    __TARNWICK__?: Bridge
  }
}

let replacement: Bridge | null = null
let journal: string[] | null = null

// From now on every command's name is written down, in order: end-to-end
// tests read what a page asked of the core.
export function keepJournal(): string[] {
  journal ??= []
  return journal
}

// Tests install a harness; pass null to go back to the page's bridge.
export function setBridge(bridge: Bridge | null): void {
  replacement = bridge
}

function bridge(): Bridge {
  const found = replacement ?? window.__TARNWICK__
  if (!found) throw new Error('The Tarnwick bridge is not available on this page')
  return found
}

// Rejects with the core's error text exactly as the core wrote it.
export function invoke<T = unknown>(command: AnyCommandName, args?: Record<string, unknown> | Uint8Array): Promise<T> {
  journal?.push(command)
  try {
    return bridge().invoke<T>(command, args)
  } catch (error) {
    return Promise.reject(error instanceof Error ? error.message : String(error))
  }
}

export function listen<T = unknown>(event: CoreEventName, handler: (event: CoreEvent<T>) => void): Promise<Unlisten> {
  return bridge().listen<T>(event, handler)
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return bridge().emit(event, payload)
}

export function createChannel<T = unknown>(onmessage: (message: T) => void): ChannelLike<T> {
  return new (bridge().Channel)<T>(onmessage)
}

export function convertFileSrc(path: string): string {
  return bridge().convertFileSrc(path)
}

export function openUrl(url: string): Promise<void> {
  return bridge().openUrl(url)
}

export function startDragging(): Promise<void> {
  return bridge().startDragging()
}

// The shell's own window query (a "plugin:" command, not one of the core's).
export function isWindowFocused(): Promise<boolean> {
  return invoke<boolean>('plugin:window|is_focused')
}
