// The page's boot: the context-menu rule and the choice of the root view by
// the location's hash. The card-data service and the text table join here.
import type { Component } from 'vue'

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
