// The tray menu's reactions (show the dashboard, toggle the tracker, check
// for an update) and the window's keys (Escape collapses or cancels, F9 shows
// the window). One tray action runs at a time; F9 and Escape work while the
// window has the keyboard focus, there is no system-wide shortcut.
import { alignOverlayToGame, showOverlay } from '../bridge/api'
import type { useUpdater } from '../update/useUpdater'
import type { DisenchantWizard } from './useDisenchantWizard'
import type { ShowToast } from './useToast'
import type { WindowModes } from './useWindowModes'
import type { WindowState } from './windowState'

const TEXT_TRAY_FAILED = '托盘操作失败，请重试。'
const TEXT_TRAY_CHECK_FAILED = '检查更新失败，请稍后重试。'

const latestVersionToast = (version: string) => `当前已是最新版本（${version}）`

export function useTrayAndKeys(
  state: WindowState,
  modes: WindowModes,
  wizard: DisenchantWizard,
  updater: ReturnType<typeof useUpdater>,
  showToast: ShowToast,
) {
  const { mode, expanded, feedbackOpen } = state
  let trayBusy = false
  let trayCheckBusy = false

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

  function onTrayShowDashboard(): Promise<void> {
    return runTrayAction(modes.showDashboardFromTray)
  }

  function onTrayToggleTracker(): Promise<void> {
    return runTrayAction(async () => {
      if (mode.value === 'battle') {
        await modes.closeBattle(true)
        return
      }
      await modes.showDashboardFromTray()
      await modes.openBattle(false)
    })
  }

  async function onTrayCheckUpdate(): Promise<void> {
    if (!updater.canCheckForUpdates.value) return
    await runTrayAction(modes.showDashboardFromTray)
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

  function onKeyDown(event: KeyboardEvent): void {
    if (feedbackOpen.value) return
    if (event.key === 'Escape') {
      event.preventDefault()
      if (wizard.progress.value.is_active) wizard.cancelWizard()
      else if (expanded.value) modes.collapseToGem()
    } else if (event.key === 'F9') {
      event.preventDefault()
      void (async () => {
        try {
          await showOverlay()
          // The HUD modes keep their own alignment: laying the window out as
          // the dashboard there would switch the battle overlay off.
          if (mode.value !== 'battle' && mode.value !== 'lobby') await alignOverlayToGame({ expanded: expanded.value })
        } catch (error) {
          console.error('F9 show overlay error:', error)
        }
      })()
    }
  }

  return { onTrayShowDashboard, onTrayToggleTracker, onTrayCheckUpdate, onKeyDown }
}
