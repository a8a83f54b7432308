// Line drawings (24-unit SVG paths) of the fallback class emblems.
import type { ClassName } from './classes'

export const CLASS_GLYPHS: Record<ClassName, string[]> = {
  // crossed swords
  WARRIOR: ['M4 4l11 11', 'M20 4L9 15', 'M13 17l4 4', 'M11 17l-4 4', 'M16 14l3 3', 'M8 14l-3 3'],
  // lightning bolt
  SHAMAN: ['M13 2L4 14h7l-1 8 9-12h-7z'],
  // dagger
  ROGUE: ['M12 2l2 10h-4z', 'M7 13h10', 'M12 13v6', 'M10 21h4'],
  // shield with a check mark
  PALADIN: ['M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10z', 'M9 12l2 2 4-4'],
  // arrow
  HUNTER: ['M4 20L20 4', 'M14 4h6v6', 'M4 20l1-4', 'M4 20l4-1'],
  // leaf in a circle
  DRUID: ['M12 3a9 9 0 1 0 0.01 0', 'M8 16c0-5 3-8 8-8 0 5-3 8-8 8z', 'M8 16l4-4'],
  // flame
  WARLOCK: ['M12 2c1 4 6 6 6 12a6 6 0 0 1-12 0c0-3 2-5 3-6 0 2 1 3 2 3 0-3 0-6 1-9z'],
  // four-pointed sparkle
  MAGE: ['M12 2l2.5 7.5L22 12l-7.5 2.5L12 22l-2.5-7.5L2 12l7.5-2.5z'],
  // circle with a cross
  PRIEST: ['M12 3a9 9 0 1 0 0.01 0', 'M12 7v10', 'M7 12h10'],
  // four-pointed star
  DEMONHUNTER: ['M12 1l3 8 8 3-8 3-3 8-3-8-8-3 8-3z'],
  // eight-spoked star
  DEATHKNIGHT: ['M12 2v20', 'M2 12h20', 'M5 5l14 14', 'M19 5L5 19'],
}
