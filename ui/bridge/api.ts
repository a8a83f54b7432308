// One typed function per core command: the page calls these, never invoke()
// with a name, so a command's arguments and answer are checked where they are
// written. Each function is the command's name in camel case and takes the
// arguments under the keys the core reads them by; commands without
// arguments take none. An answer the core gives as null is typed null.
//
// The answers' records live in types.ts, or beside the views that read them
// (the dashboard's records, the HUD's snapshot), imported here as types only.
import type { MatchRecord, NerfRadarReply, PackAdvisorReply, RefundLocateResult } from '../dashboard/types'
import type { HudSnapshot } from '../hud/snapshot'
import { invoke, type ChannelLike, type CommandName } from './index'
import type {
  AggressiveStrategyConfig,
  CachedCollection,
  Card,
  CardDataStatus,
  CardPoolResponse,
  Deck,
  DesktopPreviewContent,
  DesktopPreviewPayload,
  DisenchantPlan,
  EvaluatedPlan,
  GameWindowStatus,
  HearthstoneEnvStatus,
  LoadCollectionResult,
  MatchStats,
  PageRect,
  SafeStrategyConfig,
  SelectedDeckState,
  SummonPoolContext,
  UpdateCheckResult,
} from './types'

// Card images: the resolution ("256x", "512x") and the card data's locale
// code ("zhCN", "enUS"); the core's defaults are "256x" and "zhCN".
type ImageRequest = {
  resolution?: string
  lang?: string
}

// ---------------------------------------------------------------------------
// Windows: the main window's layouts, the HUD and the desktop card preview

export const alignOverlayToGame = (args: { expanded: boolean }) =>
  invoke<GameWindowStatus>('align_overlay_to_game', args)
export const alignOverlayBattle = () => invoke<GameWindowStatus>('align_overlay_battle')
export const alignOverlayBattleDebug = () => invoke<GameWindowStatus>('align_overlay_battle_debug')
export const alignOverlayBattleDocked = (args: { side: string }) =>
  invoke<GameWindowStatus>('align_overlay_battle_docked', args)
export const alignOverlayDeckSelection = () => invoke<GameWindowStatus>('align_overlay_deck_selection')
export const showOverlay = () => invoke<null>('show_overlay')
export const hideOverlay = () => invoke<null>('hide_overlay')
export const startDragWindow = () => invoke<null>('start_drag_window')
export const showBadgeContextMenu = () => invoke<null>('show_badge_context_menu')
export const setBattleOverlayActive = (args: { active: boolean }) => invoke<null>('set_battle_overlay_active', args)
export const setOverlayClickThrough = (args: { clickThrough: boolean }) =>
  invoke<null>('set_overlay_click_through', args)
export const setOverlayDragActive = (args: { active: boolean }) => invoke<null>('set_overlay_drag_active', args)
export const setNativeCursor = (args: { cursorType: string }) => invoke<null>('set_native_cursor', args)
// The HUD's rectangles that take the mouse, in page pixels, and the page's
// zoom that turns them into window pixels.
export const updateHudInteractiveRects = (args: { rects: PageRect[]; scale?: number }) =>
  invoke<null>('update_hud_interactive_rects', args)
export const quickLocate = (args: { cardName: string; cardId?: string }) => invoke<null>('quick_locate', args)

// Answers whether this display can show the preview in a window of its own.
export const prepareDesktopCardPreview = () => invoke<boolean>('prepare_desktop_card_preview')
export const showDesktopCardPreview = (args: {
  token: number
  content: DesktopPreviewContent
  source: PageRect
  cursorX: number
  cursorY: number
  viewportWidth: number
}) => invoke<null>('show_desktop_card_preview', args)
export const hideDesktopCardPreview = (args: { token: number }) => invoke<null>('hide_desktop_card_preview', args)
export const getDesktopCardPreview = () => invoke<DesktopPreviewPayload | null>('get_desktop_card_preview')
export const updateDesktopPreviewRegions = (args: { token: number; regions: PageRect[] }) =>
  invoke<null>('update_desktop_preview_regions', args)

// ---------------------------------------------------------------------------
// The game, its logs and the tracker

export const getHearthstoneStatus = () => invoke<GameWindowStatus>('get_hearthstone_status')
export const getHearthstoneEnvStatus = () => invoke<HearthstoneEnvStatus>('get_hearthstone_env_status')
// Answers whether the game runs once the launch is done.
export const launchHearthstone = () => invoke<boolean>('launch_hearthstone')
export const ensureHearthstoneLogConfig = () => invoke<true>('ensure_hearthstone_log_config')
export const startTracker = () => invoke<null>('start_tracker')
export const stopTracker = () => invoke<null>('stop_tracker')
export const getTrackerState = () => invoke<HudSnapshot | null>('get_tracker_state')
export const getSelectedDeckState = () => invoke<SelectedDeckState | null>('get_selected_deck_state')
export const getRecentMatches = (args?: { limit?: number }) => invoke<MatchRecord[]>('get_recent_matches', args)
export const getMatchStats = () => invoke<MatchStats>('get_match_stats')
export const saveMatchRecord = (args: { record: MatchRecord }) => invoke<null>('save_match_record', args)
export const clearMatchHistory = () => invoke<null>('clear_match_history')

// ---------------------------------------------------------------------------
// Card data, images and pools

export const getCardDataStatus = () => invoke<CardDataStatus | null>('get_card_data_status')
export const syncCardData = (args?: { force?: boolean }) => invoke<CardDataStatus>('sync_card_data', args)
// The image's address, or null when the card has none.
export const getCardImage = (args: ImageRequest & { cardId: string }) => invoke<string | null>('get_card_image', args)
// Images ready at once come in the answer (card id to address); the others
// arrive on the channel as [card id, address] as they are fetched.
export const preloadCardImages = (args: ImageRequest & { cardIds: string[]; onImage: ChannelLike<unknown> }) =>
  invoke<Record<string, string> | null>('preload_card_images', args)
export const getCardPool = (args: {
  cardId: string
  format?: string
  deckCards?: string[]
  context?: SummonPoolContext
}) => invoke<CardPoolResponse | null>('get_card_pool', args)

// ---------------------------------------------------------------------------
// Collection, disenchanting and the advisors

export const authorizeGameReader = () => invoke<null>('authorize_game_reader')
export const loadCollection = () => invoke<LoadCollectionResult>('load_collection')
export const getCachedCollection = () => invoke<CachedCollection | null>('get_cached_collection')
export const saveCollectionSnapshot = (args: { cards: Card[]; decks: Deck[] }) =>
  invoke<null>('save_collection_snapshot', args)

// A whole collection is about 8,000 cards, 2 MB of text that the window takes
// in on its main thread with every command that carries it. The core holds a
// list that the page names with `cardsKey`: the list goes once, and later
// calls name it and leave it out. A list is never changed in place (a new
// collection is a new array), so the array itself is what the key stands
// for. When the core no longer holds the list it answers as for a missing
// `cards`, and the call goes again with the list.
const PAGE_KEY = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`
const cardKeys = new WeakMap<readonly Card[], string>()
// Keys whose list the core took, and the calls still carrying a list there.
const heldKeys = new Set<string>()
const sending = new Map<string, Promise<unknown>>()
let keyCount = 0

function keyOf(cards: readonly Card[]): string {
  let key = cardKeys.get(cards)
  if (key === undefined) {
    key = `${PAGE_KEY}-${++keyCount}`
    cardKeys.set(cards, key)
  }
  return key
}

const missingCards = (command: string) =>
  `invalid args \`cards\` for command \`${command}\`: command ${command} missing required key cards`

async function withCards<T>(command: CommandName, cards: readonly Card[], args: Record<string, unknown>): Promise<T> {
  // Anything but a list goes as it is, for the core to judge.
  if (!Array.isArray(cards)) return invoke<T>(command, { cards, ...args })
  const key = keyOf(cards)
  // A call that sets off while the list is on its way waits for it, rather
  // than sending it a second time.
  const pending = sending.get(key)
  if (pending) await pending.catch(() => undefined)
  if (heldKeys.has(key)) {
    try {
      return await invoke<T>(command, { cardsKey: key, ...args })
    } catch (error) {
      if (error !== missingCards(command)) throw error
      heldKeys.delete(key)
    }
  }
  const answer = invoke<T>(command, { cards, cardsKey: key, ...args })
  sending.set(key, answer)
  try {
    const value = await answer
    heldKeys.add(key)
    return value
  } finally {
    if (sending.get(key) === answer) sending.delete(key)
  }
}

// With `planDigest` (the digest of the plan the page holds for the same
// settings) the answer is word that the plan is unchanged, or the new plan
// with its digest.
export const evaluateSafe = ({ cards, ...args }: { cards: Card[]; config: SafeStrategyConfig; planDigest?: string }) =>
  withCards<EvaluatedPlan>('evaluate_safe', cards, args)
export const evaluateAggressive = ({
  cards,
  ...args
}: {
  cards: Card[]
  decks: Deck[]
  config: AggressiveStrategyConfig
  planDigest?: string
}) => withCards<EvaluatedPlan>('evaluate_aggressive', cards, args)
// The wizard runs in the core and reports through "automation-progress".
export const startDisenchant = (args: {
  plan: DisenchantPlan
  mode?: string
  lang?: string
  refundDeadline?: number | null
}) => invoke<null>('start_disenchant', args)
export const advanceAssist = () => invoke<null>('advance_assist')
export const skipAssist = () => invoke<null>('skip_assist')
export const cancelDisenchant = () => invoke<null>('cancel_disenchant')
// Without cards (or with none) the advisors judge the saved collection.
export const getNerfRadarData = (args?: { cards?: Card[] | null }) =>
  args?.cards && args.cards.length > 0
    ? withCards<NerfRadarReply>('get_nerf_radar_data', args.cards, {})
    : invoke<NerfRadarReply>('get_nerf_radar_data', args)
export const syncNerfRadarData = () => invoke<null>('sync_nerf_radar_data')
export const locateRefundInHearthstone = (args?: { lang?: string }) =>
  invoke<RefundLocateResult>('locate_refund_in_hearthstone', args)
export const getPackAdvisorData = (args?: { cards?: Card[] | null }) =>
  args?.cards && args.cards.length > 0
    ? withCards<PackAdvisorReply>('get_pack_advisor_data', args.cards, {})
    : invoke<PackAdvisorReply>('get_pack_advisor_data', args)
export const recordPackAdviceView = () => invoke<null>('record_pack_advice_view')
export const getClientEventsEnabled = () => invoke<boolean>('get_client_events_enabled')
export const setClientEventsEnabled = (args: { enabled: boolean }) => invoke<null>('set_client_events_enabled', args)

// ---------------------------------------------------------------------------
// The program: its version, updates and exit

export const getAppVersion = () => invoke<string>('get_app_version')
export const checkAppUpdate = (args?: { manifestUrl?: string }) =>
  invoke<UpdateCheckResult>('check_app_update', args)
// Answers the downloaded installer's path.
export const downloadAppUpdate = (args: { downloadUrl: string; version: string }) =>
  invoke<string>('download_app_update', args)
export const installAndRestart = (args: { installerPath: string }) => invoke<null>('install_and_restart', args)
export const exitApp = () => invoke<null>('exit_app')
