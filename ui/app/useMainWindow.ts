// The main window, assembled: one instance per page, made by App. It joins
// the window's shared state (windowState.ts) with the composables that own
// each part of it: the toast (useToast), the collection and its plan
// (useCollection), the mode machine of frame, gem, battle HUD and deck
// picker HUD with the game poll (useWindowModes), the frame's pages, feedback
// dialog and links (useShellPages), the disenchant wizard
// (useDisenchantWizard) and the tray and keys (useTrayAndKeys). What is left
// here is the start sequence that chooses the first mode and the stop that
// undoes it.
import {
  alignOverlayBattle,
  alignOverlayToGame,
  authorizeGameReader,
  getCachedCollection,
  getHearthstoneStatus,
  getSelectedDeckState,
  getTrackerState,
  showOverlay,
  startTracker,
} from '../bridge/api'
import { listen, type CoreEventName, type Unlisten } from '../bridge'
import { IDLE_GAME_STATUS, type AutomationProgress, type SelectedDeckState, type TrackerSnapshot } from '../bridge/types'
import { t } from '../boot/i18n'
import { logFailure } from '../shared/log'
import { startSingleFlight, type RepeatingTask } from '../shared/timers'
import { useUpdater } from '../update/useUpdater'
import { useCollection } from './useCollection'
import { useDisenchantWizard } from './useDisenchantWizard'
import { useShellPages } from './useShellPages'
import { useToast } from './useToast'
import { useTrayAndKeys } from './useTrayAndKeys'
import { GAME_POLL_MS, useWindowModes } from './useWindowModes'
import { createWindowState } from './windowState'

export type { Mode, Page, ShellPage } from './windowState'
export type { ScanErrorKey, StrategyTab } from './useCollection'
export type { FeedbackSource } from './useShellPages'
export { EMPTY_PLAN } from './useCollection'
export { GAME_POLL_MS } from './useWindowModes'
export { TOAST_MS } from './useToast'

export const UPDATE_CHECK_MS = 6 * 60 * 60 * 1000

export function useMainWindow() {
  const updater = useUpdater()
  const state = createWindowState()
  const { ready, mode, expanded, gameStatus, inMatch, matchGeneration } = state
  const toast = useToast()
  const { showToast } = toast
  const collection = useCollection(showToast)
  const { authorized, takeCollection, loadCollection } = collection
  const modes = useWindowModes(state, collection, showToast)
  const { applyTrackerSnapshot, applySelectedDeckState, pollGameStatus } = modes
  const pages = useShellPages(state, collection, modes, showToast)
  const wizard = useDisenchantWizard(collection, showToast)
  const tray = useTrayAndKeys(state, modes, wizard, updater, showToast)
  const { onKeyDown } = tray

  const unlisteners: Unlisten[] = []
  const timers: RepeatingTask[] = []
  let stopped = false

  async function listenWhileRunning<T>(event: CoreEventName, handler: (payload: T) => void): Promise<void> {
    const unlisten = await listen<T>(event, (e) => handler(e.payload))
    if (stopped) unlisten()
    else unlisteners.push(unlisten)
  }

  // Every step that can fail falls back to the state of a window without a
  // game, so that the window always comes up; the game poll catches up.
  async function start(): Promise<void> {
    try {
      await authorizeGameReader()
      authorized.value = true
    } catch {
      showToast(t('advice.scanPermissionFailed'), true)
    }
    if (stopped) return
    takeCollection(await getCachedCollection().catch(() => null))
    await listenWhileRunning('card-data-updated', () => {
      // The cache's names and flags follow the card data.
      getCachedCollection().then(takeCollection).catch(logFailure('get_cached_collection after new card data'))
    })
    await listenWhileRunning<TrackerSnapshot>('hs-tracker-update', (snapshot) => {
      if (snapshot) applyTrackerSnapshot(snapshot)
    })
    await startTracker().catch(logFailure('start_tracker'))
    gameStatus.value = await getHearthstoneStatus().catch(() => ({ ...IDLE_GAME_STATUS }))
    const snapshot = await getTrackerState().catch(() => null)
    inMatch.value = snapshot?.in_match === true
    matchGeneration.value = typeof snapshot?.match_generation === 'number' ? snapshot.match_generation : 0
    if (stopped) return

    expanded.value = true
    if (gameStatus.value.is_running && inMatch.value) {
      mode.value = 'battle'
      await alignOverlayBattle().catch((error: unknown) => console.error('align_overlay_battle error:', error))
    } else {
      mode.value = gameStatus.value.is_running ? 'assistant' : 'dashboard'
      await alignOverlayToGame({ expanded: true }).catch((error: unknown) =>
        console.error('align_overlay_to_game error:', error),
      )
    }
    ready.value = true
    await showOverlay().catch(logFailure('show_overlay at start'))

    const current = await getTrackerState().catch(() => null)
    if (current) applyTrackerSnapshot(current)
    await listenWhileRunning<SelectedDeckState>('hs-selected-deck-update', (deckState) => {
      if (deckState) void applySelectedDeckState(deckState)
    })
    const deckState = await getSelectedDeckState().catch(() => null)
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
    await listenWhileRunning<AutomationProgress>('automation-progress', wizard.onAutomationProgress)
    await listenWhileRunning('tray-show-dashboard', () => void tray.onTrayShowDashboard())
    await listenWhileRunning('tray-toggle-tracker', () => void tray.onTrayToggleTracker())
    await listenWhileRunning('tray-check-update', () => void tray.onTrayCheckUpdate())
    if (!stopped) window.addEventListener('keydown', onKeyDown)
  }

  function stop(): void {
    stopped = true
    window.removeEventListener('keydown', onKeyDown)
    for (const timer of timers.splice(0)) timer.stop()
    for (const unlisten of unlisteners.splice(0)) unlisten()
    toast.stopToast()
  }

  // The views read every part's state and call its operations; the handlers
  // that only the start sequence wires stay inside.
  const { takeCollection: _takeCollection, ...collectionParts } = collection
  const { onAutomationProgress: _onAutomationProgress, ...wizardParts } = wizard
  const { stopToast: _stopToast, ...toastParts } = toast
  return { ...state, ...collectionParts, ...wizardParts, ...toastParts, ...modes, ...pages, start, stop }
}

export type MainWindow = ReturnType<typeof useMainWindow>
