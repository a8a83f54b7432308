// Writing a card's name to the system clipboard from the page: through the
// page's clipboard interface, else through a hidden text field and the
// page's copy command (web views that grant script clipboard access honour
// it without a user gesture).
export async function writeClipboardText(text: string): Promise<void> {
  if (typeof navigator.clipboard?.writeText === 'function') {
    try {
      await navigator.clipboard.writeText(text)
      return
    } catch {
      // fall through to the copy command
    }
  }
  const field = document.createElement('textarea')
  field.value = text
  field.setAttribute('readonly', '')
  field.style.position = 'fixed'
  field.style.opacity = '0'
  field.style.pointerEvents = 'none'
  document.body.appendChild(field)
  try {
    field.select()
    if (typeof document.execCommand !== 'function' || !document.execCommand('copy')) throw new Error('Clipboard unavailable')
  } finally {
    field.remove()
  }
}
