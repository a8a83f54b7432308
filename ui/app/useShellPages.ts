// What the frame around the views does: the drawer's pages, the feedback
// dialog (which leaves the battle HUD for the dashboard and comes back), the
// game's launch, links to the landing site and copying a card's name.
import { nextTick, ref } from 'vue'
import { alignOverlayToGame, recordPackAdviceView, setBattleOverlayActive, showOverlay } from '../bridge/api'
import { SITE_BASE } from '../boot/addresses'
import { ENGLISH_LOCALE, locale, t } from '../boot/i18n'
import { logFailure } from '../shared/log'
import { openExternalUrl } from '../shared/openExternalUrl'
import type { Collection } from './useCollection'
import type { ShowToast } from './useToast'
import type { WindowModes } from './useWindowModes'
import type { ShellPage, WindowState } from './windowState'

export type FeedbackSource = 'desktop' | 'tracker'

const TEXT_GAME_LAUNCHED = '🎮 炉石传说已成功拉起！已自动收起为悬浮宝石图标，点击或按 F9 可随时展开'
const TEXT_BROWSER_FAILED = { zh: '无法打开系统浏览器，请稍后重试。', en: 'Could not open the system browser. Please try again.' }

export const english = () => locale.value === ENGLISH_LOCALE

export async function writeClipboard(text: string): Promise<void> {
  if (typeof navigator.clipboard?.writeText !== 'function') throw new Error('Clipboard unavailable')
  await navigator.clipboard.writeText(text)
}

function landingAddress(path?: string): string {
  if (!path) return SITE_BASE
  return SITE_BASE + (path.startsWith('/') || path.startsWith('#') ? path : '/' + path)
}

export function useShellPages(state: WindowState, collection: Collection, modes: WindowModes, showToast: ShowToast) {
  const { mode, expanded, page, gameStatus, inMatch, feedbackOpen } = state
  const feedbackSource = ref<FeedbackSource>('desktop')
  let leftBattleForFeedback = false
  let feedbackTransition: Promise<void> = Promise.resolve()

  async function openFeedback(source: FeedbackSource): Promise<void> {
    if (feedbackOpen.value) return
    feedbackSource.value = source
    leftBattleForFeedback = mode.value === 'battle'
    feedbackOpen.value = true
    if (!leftBattleForFeedback) return
    mode.value = 'dashboard'
    expanded.value = true
    feedbackTransition = (async () => {
      await nextTick()
      await setBattleOverlayActive({ active: false }).catch(logFailure('set_battle_overlay_active (feedback)'))
      await alignOverlayToGame({ expanded: true }).catch(logFailure('align_overlay_to_game (feedback)'))
      await showOverlay().catch(logFailure('show_overlay (feedback)'))
    })()
    await feedbackTransition
  }

  async function closeFeedback(): Promise<void> {
    await feedbackTransition
    if (!feedbackOpen.value) return
    feedbackOpen.value = false
    const backToBattle = leftBattleForFeedback
    leftBattleForFeedback = false
    if (backToBattle && inMatch.value && gameStatus.value.is_running) await modes.openBattle(true)
  }

  function selectPage(next: ShellPage): void {
    if (next === 'packs' && (page.value !== 'packs' || mode.value !== 'dashboard'))
      recordPackAdviceView().catch(logFailure('record_pack_advice_view'))
    if (next === 'assistant') {
      mode.value = 'assistant'
      return
    }
    page.value = next
    mode.value = 'dashboard'
  }

  function onGameLaunched(): void {
    showToast(TEXT_GAME_LAUNCHED)
    expanded.value = false
    mode.value = 'dashboard'
    if (collection.cards.value.length === 0 && !collection.loading.value) void collection.loadCollection(false)
  }

  // The page never shows a remote page itself: when the system browser
  // cannot be had, the user is told so.
  async function openLanding(path?: string): Promise<void> {
    try {
      await openExternalUrl(landingAddress(path))
    } catch (error) {
      console.error('Failed to open landing page in OS browser:', error)
      showToast(english() ? TEXT_BROWSER_FAILED.en : TEXT_BROWSER_FAILED.zh, true)
    }
  }

  async function copyCardName(name: string): Promise<void> {
    if (typeof navigator.clipboard?.writeText === 'function') {
      await writeClipboard(name).catch((error: unknown) => console.error('Clipboard write error:', error))
    }
    // One toast, in the page's language (the Chinese line is the table's own).
    showToast(t('table.copiedCardName', { name }))
  }

  return { feedbackSource, openFeedback, closeFeedback, selectPage, onGameLaunched, openLanding, copyCardName }
}
