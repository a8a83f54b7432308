// The page's boot: the context-menu rule, the card-data service started
// without waiting for it, and the root view chosen by the location's hash.
import { createApp, type Component } from 'vue'
import { keepJournal } from '../bridge'
import * as cardServices from '../services'
import { initCardDataService } from '../services'
import { useI18n } from './i18n'

export const PREVIEW_HASH = '#desktop-card-preview'

export type RootKind = 'main' | 'preview'

export function rootForHash(hash: string): RootKind {
  return hash === PREVIEW_HASH ? 'preview' : 'main'
}

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) return true
  return (target as HTMLElement).isContentEditable === true || target.closest('[contenteditable="true"]') !== null
}

// The system menu (copy, paste) only where text is edited; nowhere else.
export function blockContextMenu(root: Document): void {
  root.addEventListener('contextmenu', (event) => {
    if (!isEditable(event.target)) event.preventDefault()
  })
}

// Each root view's code and styles load on demand.
export async function loadRoot(kind: RootKind): Promise<Component> {
  if (kind === 'preview') return (await import('../preview/DesktopCardPreviewWindow.vue')).default
  return (await import('../app/App.vue')).default
}

// The card-data service starts in the background; the page goes on without
// it when it fails (the images then come from the render service).
export function startCardDataService(): Promise<void> {
  return initCardDataService().catch((error: unknown) => {
    console.error('[CardData] Could not initialize update listener:', error)
  })
}

// What an automation session (the end-to-end tests) may reach in the page;
// the program says so in the page's head only when it runs under one.
export interface AutomationHooks {
  journal: string[]
  cardServices: typeof cardServices
  i18n: ReturnType<typeof useI18n>
}

declare global {
  interface Window {
    __tarnwickAutomation?: AutomationHooks
  }
}

function installAutomationHooks(): void {
  if (!document.querySelector('meta[name="tarnwick:automation"]')) return
  window.__tarnwickAutomation = Object.freeze({ journal: keepJournal(), cardServices, i18n: useI18n() })
}

export async function bootPage(): Promise<void> {
  installAutomationHooks()
  blockContextMenu(document)
  void startCardDataService()
  const root = await loadRoot(rootForHash(window.location.hash))
  createApp(root).mount('#app')
}
