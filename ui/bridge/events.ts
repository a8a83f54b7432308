// Event names: those the core broadcasts to every window, and those a page
// sends to itself on `window` (they never reach the core).
export const CORE_EVENTS = [
  'hs-tracker-update',
  'hs-selected-deck-update',
  'hs-match-completed',
  'dashboard-refresh',
  'nerf-data-updated',
  'card-data-updated',
  'automation-progress',
  'update-download-progress',
  'desktop-preview-changed',
  'desktop-preview-closed',
  'game-hand-cursor',
  'hud-cursor-hover',
  'hud-cursor-leave',
  'tray-show-dashboard',
  'tray-toggle-tracker',
  'tray-check-update',
] as const

export type CoreEventName = (typeof CORE_EVENTS)[number]

export const WINDOW_EVENTS = {
  syntheticHover: 'deck-card-synthetic-hover',
  syntheticLeave: 'deck-card-synthetic-leave',
  poolGeometryChange: 'card-pool-geometry-change',
} as const
