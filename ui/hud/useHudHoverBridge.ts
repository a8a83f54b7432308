// The HUD window lets every click through to the game, so the page never sees
// the pointer itself. The core reports where the pointer is over the HUD's
// rectangles; this turns those reports into the window events the card tiles
// react to, as if the pointer had been over them.
import { onMounted, onUnmounted } from 'vue'
import { listen, type Unlisten } from '../bridge'
import { WINDOW_EVENTS } from '../bridge/events'
import type { SyntheticHover } from '../shared/types'

interface CursorPosition {
  x: number
  y: number
}

function leave(): void {
  window.dispatchEvent(new CustomEvent(WINDOW_EVENTS.syntheticLeave))
}

export function useHudHoverBridge() {
  let hoverId = ''
  let mounted = false
  const unlisteners: Unlisten[] = []

  function onHover(position: CursorPosition | null | undefined): void {
    if (!position || typeof position.x !== 'number' || typeof position.y !== 'number') return
    const top = document.elementFromPoint(position.x, position.y)
    const tile = top?.closest<HTMLElement>('[data-tile-uid]') ?? null
    const owner = top?.closest<HTMLElement>('[data-pool-owner]') ?? null
    if (tile || owner) {
      hoverId = owner?.dataset.poolOwner ?? tile?.dataset.tileUid ?? ''
      const box = (owner ?? tile)!.getBoundingClientRect()
      const detail: SyntheticHover & { cardId: string } = {
        tileUid: hoverId,
        cardId: tile?.dataset.cardTileId ?? '',
        rect: { left: box.left, top: box.top, right: box.right, bottom: box.bottom, width: box.width, height: box.height },
        inPool: owner !== null,
      }
      window.dispatchEvent(new CustomEvent(WINDOW_EVENTS.syntheticHover, { detail }))
      return
    }
    if (hoverId) {
      hoverId = ''
      leave()
    }
  }

  function onLeave(): void {
    if (!hoverId) return
    hoverId = ''
    leave()
  }

  async function register(): Promise<void> {
    const registrations: Array<Promise<Unlisten>> = [
      listen<CursorPosition>('hud-cursor-hover', (event) => onHover(event.payload)),
      listen('hud-cursor-leave', onLeave),
    ]
    for (const registration of registrations) {
      try {
        const unlisten = await registration
        if (mounted) unlisteners.push(unlisten)
        else unlisten()
      } catch {
        // Without the core's cursor events the tiles still answer real hovers.
      }
    }
  }

  onMounted(() => {
    mounted = true
    void register()
  })
  onUnmounted(() => {
    mounted = false
    for (const unlisten of unlisteners.splice(0)) unlisten()
  })
}
