// The main window's mode machine: the battle HUD, the deck picker's HUD
// (lobby), the gem and the frame, moved by the tracker's snapshots, the
// selected deck's state, the game poll and the user. The window geometry
// itself is the core's; this only asks for it.
import { nextTick, watch } from 'vue'
import {
  alignOverlayBattle,
  alignOverlayDeckSelection,
  alignOverlayToGame,
  getHearthstoneStatus,
  getSelectedDeckState,
  getTrackerState,
  hideOverlay,
  setBattleOverlayActive,
  showOverlay,
} from '../bridge/api'
import { isWindowFocused } from '../bridge'
import { IDLE_GAME_STATUS, type SelectedDeckState, type TrackerSnapshot } from '../bridge/types'
import { logFailure } from '../shared/log'
import type { Collection } from './useCollection'
import type { ShowToast } from './useToast'
import type { WindowState } from './windowState'

export const GAME_POLL_MS = 1500

// Fixed texts of this window (not in the text table).
const TEXT_TRACKER_READY = '⚔️ 智能记牌器已就绪：进入游戏对战后将全自动弹出，无需手动操作！'
const TEXT_BATTLE_FAILED = '未能打开记牌器，请确认炉石传说正在运行。'

export function useWindowModes(state: WindowState, collection: Collection, showToast: ShowToast) {
  const { ready, mode, expanded, page, gameStatus, selectedDeck, inMatch, matchGeneration, dismissedGeneration } = state
  const { lobbyDismissed, feedbackOpen } = state
  const { cards, loading, loadCollection } = collection

  // The watchers below act once the start sequence has chosen the first
  // mode: the sequence itself aligns the window and loads the collection.
  watch(expanded, (value) => {
    if (!ready.value || mode.value === 'battle' || mode.value === 'lobby') return
    alignOverlayToGame({ expanded: value }).catch((error: unknown) => console.error('align_overlay_to_game error:', error))
  })
  watch(mode, (value) => {
    if (ready.value && value === 'assistant' && cards.value.length === 0 && !loading.value) void loadCollection(false)
  })

  async function openBattle(automatic = false): Promise<void> {
    if (!automatic) {
      let snapshot: TrackerSnapshot | null
      try {
        snapshot = await getTrackerState()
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
      await alignOverlayBattle()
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
        await alignOverlayToGame({ expanded: false })
      } catch (error) {
        console.error('align_overlay_to_game error:', error)
      }
      // A new match began meanwhile, or the match goes on after an automatic
      // close: the HUD stays.
      if (matchGeneration.value !== generation || (!userInitiated && inMatch.value)) {
        if (mode.value === 'battle') alignOverlayBattle().catch(logFailure('align_overlay_battle (HUD kept)'))
        return
      }
      mode.value = 'dashboard'
      expanded.value = false
    } else {
      await alignOverlayToGame({ expanded: true }).catch(logFailure('align_overlay_to_game (battle closed)'))
      mode.value = 'dashboard'
      expanded.value = true
    }
  }

  async function leaveLobby(dismissing = true): Promise<void> {
    lobbyDismissed.value = dismissing
    mode.value = 'dashboard'
    expanded.value = !gameStatus.value.is_running
    await nextTick()
    await setBattleOverlayActive({ active: false }).catch(logFailure('set_battle_overlay_active (lobby left)'))
    await alignOverlayToGame({ expanded: expanded.value }).catch(logFailure('align_overlay_to_game (lobby left)'))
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

  async function applySelectedDeckState(next: SelectedDeckState): Promise<void> {
    if (JSON.stringify(next) !== JSON.stringify(selectedDeck.value)) selectedDeck.value = next
    if (!next.in_deck_selection) lobbyDismissed.value = false
    if (!ready.value || feedbackOpen.value || inMatch.value || mode.value === 'battle') return
    if (next.in_deck_selection && next.deck && gameStatus.value.is_running) {
      if (!next.game_focused) {
        if (mode.value === 'lobby') hideOverlay().catch(logFailure('hide_overlay (game lost the focus)'))
        return
      }
      if (lobbyDismissed.value) return
      if (mode.value !== 'lobby' && expanded.value) {
        // The user is working in the dashboard: a failed query counts so too.
        const focused = await isWindowFocused().catch(() => true)
        if (focused) return
      }
      const stored = selectedDeck.value
      if (lobbyDismissed.value || inMatch.value || !stored.game_focused || stored.deck?.id !== next.deck.id) return
      mode.value = 'lobby'
      expanded.value = true
      await nextTick()
      alignOverlayDeckSelection().catch(logFailure('align_overlay_deck_selection (lobby opened)'))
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
      const snapshot = await getTrackerState()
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
    // Without an answer no match is known to be running: nothing to dismiss.
    const snapshot = await getTrackerState().catch(() => null)
    if (snapshot?.in_match)
      dismissedGeneration.value =
        typeof snapshot.match_generation === 'number' ? snapshot.match_generation : matchGeneration.value
    lobbyDismissed.value = true
    page.value = 'overview'
    mode.value = 'dashboard'
    expanded.value = true
    await nextTick()
    await setBattleOverlayActive({ active: false })
    await alignOverlayToGame({ expanded: true }).catch(logFailure('align_overlay_to_game (dashboard from the tray)'))
    await showOverlay()
  }

  // Every GAME_POLL_MS: the game window's place (the gem follows it), then
  // the tracker's and the deck picker's state, which the events also bring.
  async function pollGameStatus(): Promise<void> {
    const wasRunning = gameStatus.value.is_running
    try {
      if (mode.value === 'battle' || mode.value === 'lobby') {
        const { width, height } = gameStatus.value
        const status = await getHearthstoneStatus()
        gameStatus.value = status
        if (status.is_running && (status.width !== width || status.height !== height)) {
          const realign = mode.value === 'lobby' ? alignOverlayDeckSelection : alignOverlayBattle
          realign().catch(logFailure('aligning the HUD to the resized game'))
        }
        if (!status.is_running) {
          if (mode.value === 'lobby') await leaveLobby(false)
          else if (mode.value === 'battle') await closeBattle(false)
        }
      } else if (expanded.value) {
        gameStatus.value = await getHearthstoneStatus()
      } else {
        // The gem follows the game window.
        gameStatus.value = await alignOverlayToGame({ expanded: false })
      }
      const snapshot = await getTrackerState()
      if (snapshot) applyTrackerSnapshot(snapshot)
      const deckState = await getSelectedDeckState()
      if (deckState) await applySelectedDeckState(deckState)
      if (!wasRunning && gameStatus.value.is_running && cards.value.length === 0 && !loading.value)
        void loadCollection(false)
    } catch {
      gameStatus.value = { ...IDLE_GAME_STATUS }
      if (mode.value === 'lobby') await leaveLobby(false)
      else if (mode.value === 'battle') await closeBattle(false)
    }
  }

  return {
    openBattle,
    closeBattle,
    leaveLobby,
    applyTrackerSnapshot,
    applySelectedDeckState,
    collapseToGem,
    toggleFromGem,
    showDashboardFromTray,
    pollGameStatus,
  }
}

export type WindowModes = ReturnType<typeof useWindowModes>
