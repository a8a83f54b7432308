// Opens an address in the system browser through the shell's link opener.
// Only secure web addresses go out this way; the page itself never shows a
// remote page.
import { openUrl } from '../bridge'

export function isSecureWebAddress(url: string): boolean {
  try {
    return new URL(url).protocol === 'https:'
  } catch {
    return false
  }
}

export async function openExternalUrl(url: string): Promise<void> {
  if (!isSecureWebAddress(url)) throw new Error(`Not a secure web address: ${url}`)
  await openUrl(url)
}
