// The draw chance of a deck row, handed from the deck panel to its tiles
// through provide/inject: when a draw changes the deck's remaining count,
// only the small chance labels follow it, and the tiles are not rendered again.
import type { InjectionKey } from 'vue'

// The chance for a row holding `count` copies, or null when none is shown.
export type DrawChanceOf = (count: number) => string | null

export const DRAW_CHANCE: InjectionKey<DrawChanceOf> = Symbol('draw-chance')
