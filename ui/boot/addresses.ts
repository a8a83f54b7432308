// The outside services the front end asks itself. The program writes their
// addresses into the page's head (the same ones its content security policy
// allows); a page without them (tests) uses the built-in defaults.
export const DEFAULT_CARD_ART_BASE = 'https://art.tarnwick.app'
export const DEFAULT_API_BASE = 'https://api.tarnwick.app'
// The maker's web site: the product guide and its "/agreement" page.
export const SITE_BASE = 'https://tarnwick.app'

function fromHead(name: string, fallback: string): string {
  const content = document.querySelector<HTMLMetaElement>(`meta[name="${name}"]`)?.content
  return content ? content.replace(/\/+$/, '') : fallback
}

export function cardArtBase(): string {
  return fromHead('tarnwick:card-art-base', DEFAULT_CARD_ART_BASE)
}

export function apiBase(): string {
  return fromHead('tarnwick:api-base', DEFAULT_API_BASE)
}
