// The main window's shared state: the mode it is in, the dashboard page, what
// it knows of the game and its match, and the flags that hold the mode
// machine back. useMainWindow makes one per page and hands it to the
// composables that read and change it; the views read it through
// useMainWindow's answer.
import { ref, type Ref } from 'vue'
import { IDLE_GAME_STATUS, type GameWindowStatus, type SelectedDeckState } from '../bridge/types'

export type Mode = 'dashboard' | 'assistant' | 'battle' | 'lobby'
export type Page = 'overview' | 'history' | 'collection' | 'radar' | 'packs'
// What the drawer selects: a dashboard page, or the assistant (a mode).
export type ShellPage = Page | 'assistant'

export interface WindowState {
  // Set once the start sequence has chosen the first mode; until then the
  // watchers and core events leave the window alone.
  ready: Ref<boolean>
  mode: Ref<Mode>
  // The frame is open; otherwise the window is the gem.
  expanded: Ref<boolean>
  page: Ref<Page>
  gameStatus: Ref<GameWindowStatus>
  selectedDeck: Ref<SelectedDeckState>
  inMatch: Ref<boolean>
  matchGeneration: Ref<number>
  // The match whose HUD the user closed: it is not opened again for it.
  dismissedGeneration: Ref<number | null>
  // The user left the deck picker's HUD; it stays away until the picker does.
  lobbyDismissed: Ref<boolean>
  // The feedback dialog is open: the mode machine keeps still meanwhile.
  feedbackOpen: Ref<boolean>
}

export function createWindowState(): WindowState {
  return {
    ready: ref(false),
    mode: ref<Mode>('dashboard'),
    expanded: ref(false),
    page: ref<Page>('overview'),
    gameStatus: ref<GameWindowStatus>({ ...IDLE_GAME_STATUS }),
    selectedDeck: ref<SelectedDeckState>({ in_deck_selection: false, game_focused: false, deck: null }),
    inMatch: ref(false),
    matchGeneration: ref(0),
    dismissedGeneration: ref<number | null>(null),
    lobbyDismissed: ref(false),
    feedbackOpen: ref(false),
  }
}
