import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setBridge } from '../bridge'
import { createHarness, deferred, type Harness } from '../bridge/harness'
import { formatBytes, resetUpdaterForTests, useUpdater } from './useUpdater'

const FOUND = {
  has_update: true,
  current_version: '0.2.72',
  latest_version: '0.2.80',
  download_url: 'https://storage.tarnwick.app/Tarnwick-0.2.80.dmg',
  notes: null,
  pub_date: '2025-03-01T10:00:00Z',
}

let harness: Harness

beforeEach(() => {
  resetUpdaterForTests()
  harness = createHarness({ check_app_update: () => FOUND, download_app_update: () => '/tmp/Tarnwick-0.2.80.dmg' })
  setBridge(harness.bridge)
})

afterEach(() => {
  setBridge(null)
  vi.restoreAllMocks()
})

describe('useUpdater', () => {
  it('opens the dialog only for a non-silent check, and skips checks while busy or with an installer at hand', async () => {
    const updater = useUpdater()
    expect(await updater.checkForUpdates(true)).toEqual({ hasUpdate: true, latestVersion: '0.2.80' })
    expect(updater.showConfirmModal.value).toBe(false)
    expect(await updater.checkForUpdates(false)).toEqual({ hasUpdate: true, latestVersion: '0.2.80' })
    expect(updater.showConfirmModal.value).toBe(true)
    expect(await updater.checkForUpdates(false)).toEqual({ hasUpdate: false, latestVersion: '0.2.80', skipped: true })
    await updater.startDownload()
    expect(updater.status.value).toBe('ready')
    expect(updater.canCheckForUpdates.value).toBe(false)
    // A late progress event leaves a finished download ready.
    harness.emitFromCore('update-download-progress', { downloaded_bytes: 10, total_bytes: 10, percent: 100 })
    expect(updater.status.value).toBe('ready')
    expect(harness.callsOf('check_app_update')).toHaveLength(2)
    expect(harness.callsOf('download_app_update')[0].args).toEqual({
      downloadUrl: 'https://storage.tarnwick.app/Tarnwick-0.2.80.dmg',
      version: '0.2.80',
    })
  })

  it('after an error: no update gives idle, a failed check keeps the error; a silent failure does not throw', async () => {
    const updater = useUpdater()
    await updater.checkForUpdates(true)
    harness.answer('download_app_update', () => {
      throw 'refused status 404'
    })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await expect(updater.startDownload()).rejects.toBe('refused status 404')
    expect(updater.status.value).toBe('error')
    expect(updater.errorMessage.value).toBe('refused status 404')
    harness.answer('check_app_update', () => {
      throw 'offline'
    })
    await expect(updater.checkForUpdates(false)).rejects.toBe('offline')
    expect(updater.status.value).toBe('error')
    expect(await updater.checkForUpdates(true)).toEqual({ hasUpdate: false, latestVersion: '0.2.72' })
    harness.answer('check_app_update', () => ({ ...FOUND, has_update: false, latest_version: '0.2.72' }))
    await updater.checkForUpdates(true)
    expect(updater.status.value).toBe('idle')
  })

  it('a progress event turns an idle updater into a downloading one; the listener is attached once', async () => {
    const updater = useUpdater()
    const slow = deferred<typeof FOUND>()
    harness.answer('check_app_update', () => slow.promise)
    const first = updater.checkForUpdates(true)
    await flushPromises()
    slow.resolve({ ...FOUND, has_update: false })
    await first
    await updater.checkForUpdates(true)
    expect(harness.listenerCount('update-download-progress')).toBe(1)
    harness.emitFromCore('update-download-progress', { downloaded_bytes: 1048576, total_bytes: 4194304, percent: 25 })
    expect(updater.status.value).toBe('downloading')
    expect(formatBytes(updater.progress.value.downloaded_bytes)).toBe('1.0 MB')
    expect(formatBytes(0)).toBe('0 MB')
  })
})
