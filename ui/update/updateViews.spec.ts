import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../bridge'
import { createHarness, deferred, type CommandHandler, type Harness } from '../bridge/harness'
import { IDLE_GAME_STATUS } from '../bridge/types'
import { setLocale } from '../boot/i18n'
import { resetCardServicesForTests } from '../services'
import App from '../app/App.vue'
import { resetUpdaterForTests } from './useUpdater'

const FOUND = {
  has_update: true,
  current_version: '0.2.72',
  latest_version: '0.2.80',
  download_url: 'https://storage.tarnwick.app/Tarnwick-0.2.80.tar.gz',
  notes: '修复了记牌器的问题\n<b>不是标签</b>',
  pub_date: '2025-03-01T10:00:00Z',
}
const NONE = { ...FOUND, has_update: false, latest_version: '0.2.72', download_url: null, notes: null, pub_date: null }
const INSTALLER = '/tmp/tarnwick-update/Tarnwick_0.2.80.tar.gz'

let harness: Harness
let wrapper: VueWrapper | null = null

async function start(overrides: Record<string, CommandHandler> = {}): Promise<VueWrapper> {
  harness = createHarness({
    authorize_game_reader: () => null,
    get_cached_collection: () => null,
    start_tracker: () => null,
    get_hearthstone_status: () => ({ ...IDLE_GAME_STATUS }),
    get_tracker_state: () => ({ in_match: false, match_generation: 0 }),
    align_overlay_to_game: () => ({ ...IDLE_GAME_STATUS }),
    show_overlay: () => null,
    get_selected_deck_state: () => ({ in_deck_selection: false, game_focused: false, deck: null }),
    load_collection: () => ({ cards: [], decks: [], error: null }),
    check_app_update: () => FOUND,
    download_app_update: () => INSTALLER,
    install_and_restart: () => null,
    preload_card_images: () => ({}),
    ...overrides,
  })
  setBridge(harness.bridge)
  wrapper = mount(App, { attachTo: document.body })
  await flushPromises()
  return wrapper
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] })
  resetUpdaterForTests()
  resetCardServicesForTests()
  setLocale('zh-CN')
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  setBridge(null)
  vi.useRealTimers()
  vi.restoreAllMocks()
  window.localStorage.clear()
})

describe('update widget', () => {
  it('a silent check that finds an update lights the widget, not the dialog; the widget downloads, shows progress, then installs', async () => {
    const download = deferred<string>()
    const app = await start({ download_app_update: () => download.promise })
    expect(app.get('[data-testid="update-available"]').text()).toBe('发现新版本 0.2.80 (点击更新)')
    expect(app.find('[data-testid="update-confirm"]').exists()).toBe(false)

    await app.get('[data-testid="update-available"]').trigger('click')
    await flushPromises()
    expect(harness.callsOf('download_app_update')[0].args).toEqual({ downloadUrl: FOUND.download_url, version: '0.2.80' })
    expect(app.get('[data-testid="toast"]').text()).toBe('已经在后台下载，您可继续正常使用')
    // No check while a download runs.
    expect(app.get('[data-testid="check-update"]').attributes('disabled')).toBeDefined()

    harness.emitFromCore('update-download-progress', { downloaded_bytes: 44040192, total_bytes: 104857600, percent: 42.4 })
    await flushPromises()
    const panel = app.get('[data-testid="update-downloading"]')
    expect(panel.text()).toContain('正在下载更新 0.2.80: 42%')
    expect(panel.text()).toContain('42.0 MB / 100.0 MB')
    expect(panel.get('.bar').attributes('style')).toContain('width: 42%')
    // Its figures move with the whole percent only: a report within the same
    // percent leaves the panel as it was.
    const drawn = panel.html()
    harness.emitFromCore('update-download-progress', { downloaded_bytes: 44550000, total_bytes: 104857600, percent: 42.49 })
    await flushPromises()
    expect(panel.html()).toBe(drawn)
    harness.emitFromCore('update-download-progress', { downloaded_bytes: 45088768, total_bytes: 104857600, percent: 43 })
    await flushPromises()
    expect(panel.text()).toContain('正在下载更新 0.2.80: 43%')
    expect(panel.text()).toContain('43.0 MB / 100.0 MB')

    download.resolve(INSTALLER)
    await flushPromises()
    // The old panel leaves through its transition before the next one is drawn.
    await vi.advanceTimersByTimeAsync(400)
    await flushPromises()
    const ready = app.get('[data-testid="update-ready"]')
    expect(ready.text()).toBe('点击安装并重启')
    await ready.trigger('click')
    await flushPromises()
    expect(harness.callsOf('install_and_restart')[0].args).toEqual({ installerPath: INSTALLER })
  })

  it('a failed download shows the error button with the reason as tooltip; its click retries the download', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const app = await start({
      download_app_update: () => {
        throw 'refused status 404'
      },
    })
    await app.get('[data-testid="update-available"]').trigger('click')
    await flushPromises()
    await vi.advanceTimersByTimeAsync(400)
    await flushPromises()
    expect(app.get('[data-testid="toast"]').text()).toBe('更新包下载失败，请检查网络后重试')
    const failed = app.get('[data-testid="update-error"]')
    expect(failed.attributes('title')).toBe('refused status 404')
    expect(failed.text()).toBe('更新包下载失败，请检查网络后重试')
    await failed.trigger('click')
    await flushPromises()
    expect(harness.callsOf('download_app_update')).toHaveLength(2)
  })
})

describe('gem', () => {
  it('with the game running, a found update turns the folded gem amber', async () => {
    const running = { ...IDLE_GAME_STATUS, is_running: true, width: 1280, height: 720, title: 'Hearthstone' }
    let app = await start({ check_app_update: () => NONE, get_hearthstone_status: () => running, align_overlay_to_game: () => running })
    await app.get('[data-testid="collapse"]').trigger('click')
    expect(app.get('[data-testid="gem"]').classes()).toContain('ring-green')
    app.unmount()
    resetUpdaterForTests()
    app = await start({ get_hearthstone_status: () => running, align_overlay_to_game: () => running })
    await app.get('[data-testid="collapse"]').trigger('click')
    expect(app.get('[data-testid="gem"]').classes()).toContain('ring-amber')
  })
})

describe('update dialog and the drawer check', () => {
  it('a drawer check with no update gives the toast with the version; one with an update opens the dialog with the notes as text', async () => {
    const app = await start({ check_app_update: () => NONE })
    await app.get('[data-testid="check-update"]').trigger('click')
    await flushPromises()
    expect(app.get('[data-testid="toast"]').text()).toBe('当前已是最新版本 (0.2.72)')

    harness.answer('check_app_update', () => FOUND)
    await app.get('[data-testid="check-update"]').trigger('click')
    await flushPromises()
    const dialog = app.get('[data-testid="update-confirm"]')
    expect(dialog.text()).toContain('发现新版本 0.2.80')
    expect(dialog.text()).toContain('v0.2.72')
    expect(dialog.text()).toContain('2025-03-01')
    // Notes are plain text, markup included, with their line breaks.
    const notes = dialog.get('[data-testid="update-notes"]')
    expect(notes.element.textContent).toBe(FOUND.notes)
    expect(notes.find('b').exists()).toBe(false)

    await dialog.get('[data-testid="update-download-now"]').trigger('click')
    await flushPromises()
    expect(harness.callsOf('download_app_update')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(400)
    expect(app.find('[data-testid="update-confirm"]').exists()).toBe(false)
  })

  it('without notes the dialog shows the fixed release line; Escape closes only the dialog', async () => {
    const app = await start({ check_app_update: () => ({ ...FOUND, notes: null, pub_date: null }) })
    await app.get('[data-testid="check-update"]').trigger('click')
    await flushPromises()
    expect(app.get('[data-testid="update-notes"]').text()).toBe('Tarnwick 新版本发布，包含性能优化与稳定性提升。')
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }))
    await flushPromises()
    await vi.advanceTimersByTimeAsync(400)
    expect(app.find('[data-testid="update-confirm"]').exists()).toBe(false)
    // The frame is still there: the window's own Escape did not fold it.
    expect(app.find('[data-testid="frame"]').exists()).toBe(true)
  })
})
