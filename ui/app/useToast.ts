// The main window's toast: one line at a time, gone after TOAST_MS; a new
// line replaces the one shown and starts the time again.
import { ref } from 'vue'

export const TOAST_MS = 3500

export function useToast() {
  const toastText = ref('')
  const toastError = ref(false)
  let toastTimer: ReturnType<typeof setTimeout> | null = null

  function showToast(text: string, error = false): void {
    toastText.value = text
    toastError.value = error
    if (toastTimer) clearTimeout(toastTimer)
    toastTimer = setTimeout(() => {
      toastText.value = ''
      toastTimer = null
    }, TOAST_MS)
  }

  function stopToast(): void {
    if (toastTimer) clearTimeout(toastTimer)
  }

  return { toastText, toastError, showToast, stopToast }
}

export type ShowToast = ReturnType<typeof useToast>['showToast']
