// The main window's state and its mode machine. One instance per page, made by
// App: what the window shows (the dashboard or assistant frame, the gem, the
// battle HUD, the deck-picker HUD), the collection every view shows, the
// disenchant wizard, the feedback dialog, the toast, and the start sequence,
// game poll, tray reactions and keys that move between the modes. The window
// geometry itself is the core's; this only asks for it.
import { nextTick, ref, watch } from 'vue'
import { invoke, listen, type CoreEventName, type Unlisten } from '../bridge'
import {
  IDLE_GAME_STATUS,
  type AutomationProgress,
  type CachedCollection,
  type Card,
  type Deck,
  type DisenchantPlan,
  type GameWindowStatus,
  type LoadCollectionResult,
  type SelectedDeckState,
  type TrackerSnapshot,
} from '../bridge/types'
import { SITE_BASE } from '../boot/addresses'
import { ENGLISH_LOCALE, locale, t } from '../boot/i18n'
import { openExternalUrl } from '../shared/openExternalUrl'
import { startSingleFlight, type RepeatingTask } from '../shared/timers'
import { useUpdater } from '../update/useUpdater'

export type Mode = 'dashboard' | 'assistant' | 'battle' | 'lobby'
export type Page = 'overview' | 'history' | 'collection' | 'radar' | 'packs'
// What the drawer selects: a dashboard page, or the assistant (a mode).
export type ShellPage = Page | 'assistant'
export type FeedbackSource = 'desktop' | 'tracker'
export type StrategyTab = 'safe' | 'aggressive'
export type ScanErrorKey = '' | 'advice.scanPermissionFailed' | 'advice.scanGameNotRunning' | 'advice.scanFailed'

export const TOAST_MS = 3500
export const GAME_POLL_MS = 1500
export const UPDATE_CHECK_MS = 6 * 60 * 60 * 1000

// Fixed texts of this window (not in the text table).
const TEXT_TRACKER_READY = '⚔️ 智能记牌器已就绪：进入游戏对战后将全自动弹出，无需手动操作！'
const TEXT_BATTLE_FAILED = '未能打开记牌器，请确认炉石传说正在运行。'
const TEXT_TRAY_FAILED = '托盘操作失败，请重试。'
const TEXT_TRAY_CHECK_FAILED = '检查更新失败，请稍后重试。'
const TEXT_GAME_LAUNCHED = '🎮 炉石传说已成功拉起！已自动收起为悬浮宝石图标，点击或按 F9 可随时展开'
const TEXT_WIZARD_STARTING = { zh: '正在启动智能清单导航向导...', en: 'Starting smart disenchant wizard...' }
const TEXT_BROWSER_FAILED = { zh: '无法打开系统浏览器，请稍后重试。', en: 'Could not open the system browser. Please try again.' }

const latestVersionToast = (version: string) => `当前已是最新版本（${version}）`

export const EMPTY_PLAN: Readonly<DisenchantPlan> = Object.freeze({
  targets: [],
  total_normal_count: 0,
  total_golden_count: 0,
  total_dust: 0,
})

function idleProgress(mode: string): AutomationProgress {
  return {
    is_active: false,
    current_step: 0,
    total_steps: 0,
    current_card_name: '',
    gained_dust: 0,
    is_paused: false,
    log_message: '',
    mode,
    is_waiting_user_confirm: false,
  }
}

function scanErrorKeyOf(error: string): ScanErrorKey {
  if (error.includes('AUTHORIZATION') || error.includes('PERMISSION')) return 'advice.scanPermissionFailed'
  if (error.includes('GAME_NOT_RUNNING')) return 'advice.scanGameNotRunning'
  return 'advice.scanFailed'
}

const english = () => locale.value === ENGLISH_LOCALE

export function useMainWindow() {
  const updater = useUpdater()

  const ready = ref(false)
  const mode = ref<Mode>('dashboard')
  const expanded = ref(false)
  const page = ref<Page>('overview')
  const gameStatus = ref<GameWindowStatus>({ ...IDLE_GAME_STATUS })
  const selectedDeck = ref<SelectedDeckState>({ in_deck_selection: false, game_focused: false, deck: null })
  const inMatch = ref(false)
  const matchGeneration = ref(0)
  const dismissedGeneration = ref<number | null>(null)
  const lobbyDismissed = ref(false)

  const cards = ref<Card[]>([])
  const decks = ref<Deck[]>([])
  const lastSynced = ref<number | null>(null)
  const loading = ref(false)
  const authorized = ref(false)
  const scanErrorKey = ref<ScanErrorKey>('')

  const strategyTab = ref<StrategyTab>('safe')
  const safePreference = ref('PreferNormal')
  const keepWildCards = ref(true)
  const aggressiveRarities = ref(['Legendary', 'Epic', 'Rare', 'Common'])
  const keepDeckCards = ref(true)
  const wildOnly = ref(false)
  const plan = ref<DisenchantPlan>({ ...EMPTY_PLAN })

  const wizardOpen = ref(false)
  const wizardPlan = ref<DisenchantPlan>({ ...EMPTY_PLAN })
  const wizardMode = ref('assist')
  const progress = ref<AutomationProgress>(idleProgress('assist'))

  const feedbackOpen = ref(false)
  const feedbackSource = ref<FeedbackSource>('desktop')
  let leftBattleForFeedback = false
  let feedbackTransition: Promise<void> = Promise.resolve()

  const toastText = ref('')
  const toastError = ref(false)
  let toastTimer: ReturnType<typeof setTimeout> | null = null

  let trayBusy = false
  let trayCheckBusy = false

  // -------------------------------------------------------------------------
  // Toast

  function showToast(text: string, error = false): void {
    toastText.value = text
    toastError.value = error
    if (toastTimer) clearTimeout(toastTimer)
    toastTimer = setTimeout(() => {
      toastText.value = ''
      toastTimer = null
    }, TOAST_MS)
  }

  // -------------------------------------------------------------------------
  // Collection and plan

  function takeCollection(cached: CachedCollection | null | undefined): void {
    if (!cached || typeof cached !== 'object') return
    cards.value = Array.isArray(cached.cards) ? cached.cards : []
    decks.value = Array.isArray(cached.decks) ? cached.decks : []
    lastSynced.value = cached.updated_at ?? null
  }

  let planRequest = 0

  async function evaluatePlan(): Promise<void> {
    if (cards.value.length === 0) return
    const request = ++planRequest
    try {
      const evaluated =
        strategyTab.value === 'safe'
          ? await invoke<DisenchantPlan>('evaluate_safe', {
              cards: cards.value,
              config: { preference: safePreference.value, keep_wild_cards: keepWildCards.value },
            })
          : await invoke<DisenchantPlan>('evaluate_aggressive', {
              cards: cards.value,
              decks: decks.value,
              config: {
                keep_deck_cards: keepDeckCards.value,
                rarities: aggressiveRarities.value,
                wild_only: wildOnly.value,
              },
            })
      // A later evaluation wins over an earlier one still running.
      if (request === planRequest) plan.value = evaluated
    } catch (error) {
      console.error('Failed to evaluate strategy:', error)
    }
  }

  async function loadCollection(userInitiated = false): Promise<void> {
    if (!(userInitiated || authorized.value) || loading.value) return
    loading.value = true
    try {
      if (userInitiated) {
        await invoke('authorize_game_reader')
        authorized.value = true
      }
      const result = await invoke<LoadCollectionResult>('load_collection')
      const answered = Array.isArray(result?.cards) ? result.cards : []
      const failed = typeof result?.error === 'string'
      // A failed scan never blanks a collection already shown.
      if (!(failed && answered.length === 0 && cards.value.length > 0)) {
        cards.value = answered
        decks.value = Array.isArray(result?.decks) ? result.decks : []
      }
      if (failed) {
        const key = scanErrorKeyOf(result.error as string)
        if (userInitiated) {
          scanErrorKey.value = key
          showToast(t(key), true)
        }
      } else {
        scanErrorKey.value = ''
      }
      const cached = await invoke<CachedCollection | null>('get_cached_collection').catch(() => null)
      if (cached && cached.updated_at !== undefined && cached.updated_at !== null) lastSynced.value = cached.updated_at
      await evaluatePlan()
    } catch (error) {
      console.error('Failed to load collection:', error)
      if (userInitiated) {
        scanErrorKey.value = 'advice.scanFailed'
        showToast(t('advice.scanFailed'), true)
      }
    } finally {
      loading.value = false
    }
  }

  watch([strategyTab, safePreference, keepWildCards, aggressiveRarities, keepDeckCards, wildOnly, cards, decks], () => void evaluatePlan(), {
    deep: true,
  })

  // The watchers below act once the start sequence has chosen the first
  // mode: the sequence itself aligns the window and loads the collection.
  watch(expanded, (value) => {
    if (!ready.value || mode.value === 'battle' || mode.value === 'lobby') return
    invoke('align_overlay_to_game', { expanded: value }).catch((error: unknown) =>
      console.error('align_overlay_to_game error:', error),
    )
  })
  watch(mode, (value) => {
    if (ready.value && value === 'assistant' && cards.value.length === 0 && !loading.value) void loadCollection(false)
  })

  // -------------------------------------------------------------------------
  // Battle, lobby and the gem

  async function openBattle(automatic = false): Promise<void> {
    if (!automatic) {
      let snapshot: TrackerSnapshot | null
      try {
        snapshot = await invoke<TrackerSnapshot | null>('get_tracker_state')
      } catch {
        return
      }
      if (!snapshot || !snapshot.in_match) {
        showToast(TEXT_TRACKER_READY)
        return
      }
    }
    dismissedGeneration.value = null
    mode.value = 'battle'
    expanded.value = true
    await nextTick()
    try {
      await invoke('align_overlay_battle')
    } catch (error) {
      console.error('align_overlay_battle error:', error)
      showToast(TEXT_BATTLE_FAILED)
      mode.value = 'dashboard'
    }
  }

  async function closeBattle(userInitiated = true): Promise<void> {
    const generation = matchGeneration.value
    if (userInitiated && inMatch.value) dismissedGeneration.value = generation
    if (gameStatus.value.is_running) {
      try {
        await invoke('align_overlay_to_game', { expanded: false })
      } catch (error) {
        console.error('align_overlay_to_game error:', error)
      }
      // A new match began meanwhile, or the match goes on after an automatic
      // close: the HUD stays.
      if (matchGeneration.value !== generation || (!userInitiated && inMatch.value)) {
        if (mode.value === 'battle') invoke('align_overlay_battle').catch(() => {})
        return
      }
      mode.value = 'dashboard'
      expanded.value = false
    } else {
      await invoke('align_overlay_to_game', { expanded: true }).catch(() => {})
      mode.value = 'dashboard'
      expanded.value = true
    }
  }

  async function leaveLobby(dismissing = true): Promise<void> {
    lobbyDismissed.value = dismissing
    mode.value = 'dashboard'
    expanded.value = !gameStatus.value.is_running
    await nextTick()
    await invoke('set_battle_overlay_active', { active: false }).catch(() => {})
    await invoke('align_overlay_to_game', { expanded: expanded.value }).catch(() => {})
  }

  function applyTrackerSnapshot(snapshot: TrackerSnapshot): void {
    inMatch.value = snapshot.in_match === true
    if (typeof snapshot.match_generation === 'number') matchGeneration.value = snapshot.match_generation
    if (!inMatch.value) dismissedGeneration.value = null
    if (!ready.value || feedbackOpen.value) return
    if (
      inMatch.value &&
      gameStatus.value.is_running &&
      mode.value !== 'battle' &&
      dismissedGeneration.value !== matchGeneration.value
    ) {
      void openBattle(true)
    } else if (!inMatch.value && mode.value === 'battle') {
      void closeBattle(false)
    }
  }

  async function applySelectedDeckState(state: SelectedDeckState): Promise<void> {
    if (JSON.stringify(state) !== JSON.stringify(selectedDeck.value)) selectedDeck.value = state
    if (!state.in_deck_selection) lobbyDismissed.value = false
    if (!ready.value || feedbackOpen.value || inMatch.value || mode.value === 'battle') return
    if (state.in_deck_selection && state.deck && gameStatus.value.is_running) {
      if (!state.game_focused) {
        if (mode.value === 'lobby') invoke('hide_overlay').catch(() => {})
        return
      }
      if (lobbyDismissed.value) return
      if (mode.value !== 'lobby' && expanded.value) {
        // The user is working in the dashboard: a failed query counts so too.
        const focused = await invoke<boolean>('plugin:window|is_focused').catch(() => true)
        if (focused) return
      }
      const stored = selectedDeck.value
      if (lobbyDismissed.value || inMatch.value || !stored.game_focused || stored.deck?.id !== state.deck.id) return
      mode.value = 'lobby'
      expanded.value = true
      await nextTick()
      invoke('align_overlay_deck_selection').catch(() => {})
    } else if (mode.value === 'lobby') {
      await leaveLobby(false)
    }
  }

  function collapseToGem(): void {
    expanded.value = false
    lobbyDismissed.value = false
    void applySelectedDeckState(selectedDeck.value)
  }

  async function toggleFromGem(): Promise<void> {
    lobbyDismissed.value = true
    try {
      const snapshot = await invoke<TrackerSnapshot | null>('get_tracker_state')
      if (snapshot?.in_match) {
        await openBattle(true)
        return
      }
    } catch {
      // no answer: show the dashboard
    }
    mode.value = 'dashboard'
    expanded.value = true
  }

  async function showDashboardFromTray(): Promise<void> {
    const snapshot = await invoke<TrackerSnapshot | null>('get_tracker_state').catch(() => null)
    if (snapshot?.in_match)
      dismissedGeneration.value =
        typeof snapshot.match_generation === 'number' ? snapshot.match_generation : matchGeneration.value
    lobbyDismissed.value = true
    page.value = 'overview'
    mode.value = 'dashboard'
    expanded.value = true
    await nextTick()
    await invoke('set_battle_overlay_active', { active: false })
    await invoke('align_overlay_to_game', { expanded: true }).catch(() => {})
    await invoke('show_overlay')
  }

  // -------------------------------------------------------------------------
  // Game poll

  async function pollGameStatus(): Promise<void> {
    const wasRunning = gameStatus.value.is_running
    try {
      if (mode.value === 'battle' || mode.value === 'lobby') {
        const { width, height } = gameStatus.value
        const status = await invoke<GameWindowStatus>('get_hearthstone_status')
        gameStatus.value = status
        if (status.is_running && (status.width !== width || status.height !== height)) {
          invoke(mode.value === 'lobby' ? 'align_overlay_deck_selection' : 'align_overlay_battle').catch(() => {})
        }
        if (!status.is_running) {
          if (mode.value === 'lobby') await leaveLobby(false)
          else if (mode.value === 'battle') await closeBattle(false)
        }
      } else if (expanded.value) {
        gameStatus.value = await invoke<GameWindowStatus>('get_hearthstone_status')
      } else {
        // The gem follows the game window.
        gameStatus.value = await invoke<GameWindowStatus>('align_overlay_to_game', { expanded: false })
      }
      const snapshot = await invoke<TrackerSnapshot | null>('get_tracker_state')
      if (snapshot) applyTrackerSnapshot(snapshot)
      const deckState = await invoke<SelectedDeckState | null>('get_selected_deck_state')
      if (deckState) await applySelectedDeckState(deckState)
      if (!wasRunning && gameStatus.value.is_running && cards.value.length === 0 && !loading.value)
        void loadCollection(false)
    } catch {
      gameStatus.value = { ...IDLE_GAME_STATUS }
      if (mode.value === 'lobby') await leaveLobby(false)
      else if (mode.value === 'battle') await closeBattle(false)
    }
  }

  // -------------------------------------------------------------------------
  // Feedback, pages, launching, links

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
      await invoke('set_battle_overlay_active', { active: false }).catch(() => {})
      await invoke('align_overlay_to_game', { expanded: true }).catch(() => {})
      await invoke('show_overlay').catch(() => {})
    })()
    await feedbackTransition
  }

  async function closeFeedback(): Promise<void> {
    await feedbackTransition
    if (!feedbackOpen.value) return
    feedbackOpen.value = false
    const backToBattle = leftBattleForFeedback
    leftBattleForFeedback = false
    if (backToBattle && inMatch.value && gameStatus.value.is_running) await openBattle(true)
  }

  function selectPage(next: ShellPage): void {
    if (next === 'packs' && (page.value !== 'packs' || mode.value !== 'dashboard'))
      invoke('record_pack_advice_view').catch(() => {})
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
    if (cards.value.length === 0 && !loading.value) void loadCollection(false)
  }

  function landingAddress(path?: string): string {
    if (!path) return SITE_BASE
    return SITE_BASE + (path.startsWith('/') || path.startsWith('#') ? path : '/' + path)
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

  async function writeClipboard(text: string): Promise<void> {
    if (typeof navigator.clipboard?.writeText !== 'function') throw new Error('Clipboard unavailable')
    await navigator.clipboard.writeText(text)
  }

  async function copyCardName(name: string): Promise<void> {
    if (typeof navigator.clipboard?.writeText === 'function') {
      await writeClipboard(name).catch((error: unknown) => console.error('Clipboard write error:', error))
    }
    // One toast, in the page's language (the Chinese line is the table's own).
    showToast(t('table.copiedCardName', { name }))
  }

  // -------------------------------------------------------------------------
  // Disenchant wizard

  function openWizard(next: DisenchantPlan, nextMode = 'assist'): void {
    wizardPlan.value = next
    wizardMode.value = nextMode
    progress.value = idleProgress(nextMode)
    wizardOpen.value = true
  }

  async function confirmWizard(): Promise<void> {
    progress.value = {
      ...idleProgress(wizardMode.value),
      is_active: true,
      total_steps: wizardPlan.value.targets.length,
      log_message: english() ? TEXT_WIZARD_STARTING.en : TEXT_WIZARD_STARTING.zh,
    }
    try {
      await invoke('start_disenchant', {
        plan: wizardPlan.value,
        refundDeadline: wizardPlan.value.refund_deadline ?? null,
        mode: wizardMode.value,
        lang: english() ? 'enUS' : 'zhCN',
      })
    } catch (error) {
      console.error('Start disenchant error:', error)
      showToast(String(error), true)
      progress.value = { ...progress.value, is_active: false }
      wizardOpen.value = false
    }
  }

  function advanceWizard(): void {
    invoke('advance_assist').catch((error: unknown) => console.error('Advance assist error:', error))
  }

  function skipWizardCard(): void {
    invoke('skip_assist').catch((error: unknown) => console.error('Skip assist error:', error))
  }

  function endWizard(cancel: boolean): void {
    const gained = progress.value.current_step > 0 && progress.value.gained_dust > 0
    wizardOpen.value = false
    progress.value = idleProgress(wizardMode.value)
    if (cancel) invoke('cancel_disenchant').catch((error: unknown) => console.error('Cancel disenchant error:', error))
    if (gained)
      loadCollection(false).catch((error: unknown) =>
        console.error(cancel ? 'Post-cancel refresh error:' : 'Post-wizard refresh error:', error),
      )
  }

  const cancelWizard = () => endWizard(true)
  const closeWizard = () => endWizard(false)

  function onAutomationProgress(payload: AutomationProgress): void {
    if (!wizardOpen.value && !payload.is_active) return
    progress.value = payload
    const name = english() && payload.current_card_name_en ? payload.current_card_name_en : payload.current_card_name
    if (name) writeClipboard(name).catch((error: unknown) => console.error('[App] Auto-copy card name error:', error))
  }

  // -------------------------------------------------------------------------
  // Tray and keys

  async function runTrayAction(action: () => Promise<void>): Promise<void> {
    if (trayBusy) return // one at a time: a second event while one runs is dropped
    trayBusy = true
    try {
      await action()
    } catch (error) {
      console.error('Tray action failed:', error)
      showToast(TEXT_TRAY_FAILED)
    } finally {
      trayBusy = false
    }
  }

  function onTrayToggleTracker(): Promise<void> {
    return runTrayAction(async () => {
      if (mode.value === 'battle') {
        await closeBattle(true)
        return
      }
      await showDashboardFromTray()
      await openBattle(false)
    })
  }

  async function onTrayCheckUpdate(): Promise<void> {
    if (!updater.canCheckForUpdates.value) return
    await runTrayAction(showDashboardFromTray)
    if (trayCheckBusy) return
    trayCheckBusy = true
    try {
      const outcome = await updater.checkForUpdates(false)
      if (!outcome.skipped && !outcome.hasUpdate) showToast(latestVersionToast(outcome.latestVersion))
    } catch (error) {
      console.error('Tray update check failed:', error)
      showToast(TEXT_TRAY_CHECK_FAILED)
    } finally {
      trayCheckBusy = false
    }
  }

  // F9 and Escape work while the window has the keyboard focus; there is no
  // system-wide shortcut.
  function onKeyDown(event: KeyboardEvent): void {
    if (feedbackOpen.value) return
    if (event.key === 'Escape') {
      event.preventDefault()
      if (progress.value.is_active) cancelWizard()
      else if (expanded.value) collapseToGem()
    } else if (event.key === 'F9') {
      event.preventDefault()
      void (async () => {
        try {
          await invoke('show_overlay')
          // The HUD modes keep their own alignment: laying the window out as
          // the dashboard there would switch the battle overlay off.
          if (mode.value !== 'battle' && mode.value !== 'lobby')
            await invoke('align_overlay_to_game', { expanded: expanded.value })
        } catch (error) {
          console.error('F9 show overlay error:', error)
        }
      })()
    }
  }

  // -------------------------------------------------------------------------
  // Start and stop

  const unlisteners: Unlisten[] = []
  const timers: RepeatingTask[] = []
  let stopped = false

  async function listenWhileRunning<T>(event: CoreEventName, handler: (payload: T) => void): Promise<void> {
    const unlisten = await listen<T>(event, (e) => handler(e.payload))
    if (stopped) unlisten()
    else unlisteners.push(unlisten)
  }

  async function start(): Promise<void> {
    try {
      await invoke('authorize_game_reader')
      authorized.value = true
    } catch {
      showToast(t('advice.scanPermissionFailed'), true)
    }
    if (stopped) return
    takeCollection(await invoke<CachedCollection | null>('get_cached_collection').catch(() => null))
    await listenWhileRunning('card-data-updated', () => {
      // The cache's names and flags follow the card data.
      invoke<CachedCollection | null>('get_cached_collection')
        .then(takeCollection)
        .catch(() => {})
    })
    await listenWhileRunning<TrackerSnapshot>('hs-tracker-update', (snapshot) => {
      if (snapshot) applyTrackerSnapshot(snapshot)
    })
    await invoke('start_tracker').catch(() => {})
    gameStatus.value = await invoke<GameWindowStatus>('get_hearthstone_status').catch(() => ({ ...IDLE_GAME_STATUS }))
    const snapshot = await invoke<TrackerSnapshot | null>('get_tracker_state').catch(() => null)
    inMatch.value = snapshot?.in_match === true
    matchGeneration.value = typeof snapshot?.match_generation === 'number' ? snapshot.match_generation : 0
    if (stopped) return

    expanded.value = true
    if (gameStatus.value.is_running && inMatch.value) {
      mode.value = 'battle'
      await invoke('align_overlay_battle').catch((error: unknown) => console.error('align_overlay_battle error:', error))
    } else {
      mode.value = gameStatus.value.is_running ? 'assistant' : 'dashboard'
      await invoke('align_overlay_to_game', { expanded: true }).catch((error: unknown) =>
        console.error('align_overlay_to_game error:', error),
      )
    }
    ready.value = true
    await invoke('show_overlay').catch(() => {})

    const current = await invoke<TrackerSnapshot | null>('get_tracker_state').catch(() => null)
    if (current) applyTrackerSnapshot(current)
    await listenWhileRunning<SelectedDeckState>('hs-selected-deck-update', (state) => {
      if (state) void applySelectedDeckState(state)
    })
    const deckState = await invoke<SelectedDeckState | null>('get_selected_deck_state').catch(() => null)
    if (deckState) await applySelectedDeckState(deckState)
    if (stopped) return

    void loadCollection(false)
    updater
      .checkForUpdates(true)
      .catch((error: unknown) => console.error('[App] Startup auto update check silent catch:', error))
    timers.push(
      startSingleFlight(UPDATE_CHECK_MS, () => updater.checkForUpdates(true)),
      startSingleFlight(GAME_POLL_MS, pollGameStatus),
    )
    await listenWhileRunning<AutomationProgress>('automation-progress', onAutomationProgress)
    await listenWhileRunning('tray-show-dashboard', () => void runTrayAction(showDashboardFromTray))
    await listenWhileRunning('tray-toggle-tracker', () => void onTrayToggleTracker())
    await listenWhileRunning('tray-check-update', () => void onTrayCheckUpdate())
    if (!stopped) window.addEventListener('keydown', onKeyDown)
  }

  function stop(): void {
    stopped = true
    window.removeEventListener('keydown', onKeyDown)
    for (const timer of timers.splice(0)) timer.stop()
    for (const unlisten of unlisteners.splice(0)) unlisten()
    if (toastTimer) clearTimeout(toastTimer)
  }

  return {
    // state
    ready,
    mode,
    expanded,
    page,
    gameStatus,
    selectedDeck,
    inMatch,
    matchGeneration,
    dismissedGeneration,
    lobbyDismissed,
    cards,
    decks,
    lastSynced,
    loading,
    authorized,
    scanErrorKey,
    strategyTab,
    safePreference,
    keepWildCards,
    aggressiveRarities,
    keepDeckCards,
    wildOnly,
    plan,
    wizardOpen,
    wizardPlan,
    wizardMode,
    progress,
    feedbackOpen,
    feedbackSource,
    toastText,
    toastError,
    // operations
    start,
    stop,
    showToast,
    loadCollection,
    evaluatePlan,
    pollGameStatus,
    applyTrackerSnapshot,
    applySelectedDeckState,
    openBattle,
    closeBattle,
    leaveLobby,
    collapseToGem,
    toggleFromGem,
    showDashboardFromTray,
    openFeedback,
    closeFeedback,
    selectPage,
    onGameLaunched,
    openLanding,
    copyCardName,
    openWizard,
    confirmWizard,
    advanceWizard,
    skipWizardCard,
    cancelWizard,
    closeWizard,
  }
}

export type MainWindow = ReturnType<typeof useMainWindow>
