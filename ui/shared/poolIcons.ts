// The small pool-type icon of a tile's pool badge (24-unit SVG paths), chosen
// by the loaded pool's type or, before it loads, by the card id.
import { stripCardPrefix } from '../services'

export type PoolIcon = 'bolt' | 'waves' | 'gem' | 'gear' | 'palm' | 'layers'

export const POOL_ICON_PATHS: Record<PoolIcon, string[]> = {
  bolt: ['M13 2L4 14h7l-1 8 9-12h-7z'],
  waves: ['M2 8c3-3 5 3 8 0s5 3 8 0 3-1 4 0', 'M2 14c3-3 5 3 8 0s5 3 8 0 3-1 4 0'],
  gem: ['M6 3h12l4 6-10 12L2 9z', 'M2 9h20', 'M12 21L8 9l4-6 4 6z'],
  gear: ['M12 9a3 3 0 1 0 0.01 0', 'M12 2v3', 'M12 19v3', 'M2 12h3', 'M19 12h3', 'M5 5l2 2', 'M17 17l2 2', 'M19 5l-2 2', 'M7 17l-2 2'],
  palm: ['M12 22c0-6 0-10-1-13', 'M11 9C8 5 4 6 3 8', 'M11 9c2-4 7-4 8-2', 'M11 9c-3 0-6 2-6 5', 'M11 9c3 0 6 2 6 5'],
  layers: ['M12 2l10 5-10 5L2 7z', 'M2 12l10 5 10-5', 'M2 17l10 5 10-5'],
}

const BY_TYPE: Record<string, PoolIcon> = {
  titan: 'bolt',
  colossal: 'waves',
  treasure: 'gem',
  module: 'gear',
  tourist: 'palm',
}

export function poolIcon(poolType: string | null | undefined, cardId: string): PoolIcon {
  if (poolType) return BY_TYPE[poolType] ?? 'layers'
  const id = stripCardPrefix(cardId)
  if (id.startsWith('TTN_') || id === 'YOG_516') return 'bolt'
  if (id.startsWith('TSC_') || id.startsWith('TID_')) return 'waves'
  if (id === 'VAC_702' || id === 'LOOT_357') return 'gem'
  if (id === 'TOY_330') return 'gear'
  if (id.startsWith('VAC_')) return 'palm'
  return 'layers'
}
