// The fonts a page shows that the start's warming (ui/app/warmFonts.ts) does
// not make ahead: a page that shows one makes it on its first visit, and the
// web view holds that visit up for it.
import { FRAME_FONTS } from '../app/warmFonts'
import type { Session } from './webdriver'

// Each shown text's font, named as FRAME_FONTS names them: the page's font,
// the control font ("control"), or any other family by its name. Text in
// fields counts by the field's font.
const FONTS_SHOWN = `
  const family = (element) => getComputedStyle(element).fontFamily;
  const probe = document.body.appendChild(document.createElement('button'));
  const controlFamily = family(probe);
  probe.remove();
  const pageFamily = family(document.documentElement);
  const name = (element) => {
    const style = getComputedStyle(element);
    const kind = style.fontFamily === pageFamily ? '' : style.fontFamily === controlFamily ? 'control ' : '(' + style.fontFamily + ') ';
    return kind + (style.fontStyle === 'normal' ? '' : style.fontStyle + ' ') + style.fontWeight + ' ' + style.fontSize;
  };
  const shown = (element) => element.getClientRects().length > 0 && getComputedStyle(element).visibility === 'visible';
  const fonts = new Set();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  while (walker.nextNode()) {
    const parent = walker.currentNode.parentElement;
    if (walker.currentNode.textContent.trim() && parent && shown(parent)) fonts.add(name(parent));
  }
  for (const field of document.querySelectorAll('input:not([type=checkbox]):not([type=radio]), textarea'))
    if (shown(field)) fonts.add(name(field));
  return [...fonts].sort();`

export async function fontsNotWarmed(session: Session): Promise<string[]> {
  const warmed = new Set(FRAME_FONTS)
  return (await session.execute<string[]>(FONTS_SHOWN)).filter((font) => !warmed.has(font))
}
