// The page's update state: one machine over check_app_update,
// download_app_update and install_and_restart and the download's progress
// events, shared by the main window's views (the gem, the drawer, the update
// widget and dialog).
import { computed, ref } from 'vue'
import { listen, type Unlisten } from '../bridge'
import { checkAppUpdate, downloadAppUpdate, installAndRestart as askInstall } from '../bridge/api'
import type { DownloadProgress } from '../bridge/types'

export type UpdaterStatus = 'idle' | 'checking' | 'available' | 'downloading' | 'ready' | 'installing' | 'error'

export interface CheckOutcome {
  hasUpdate: boolean
  latestVersion: string
  skipped?: true
}

const APP_VERSION = '0.2.72'
const BYTES_PER_MB = 1024 * 1024

const status = ref<UpdaterStatus>('idle')
const currentVersion = ref(APP_VERSION)
const latestVersion = ref('')
const downloadUrl = ref('')
const notes = ref('')
const pubDate = ref('')
const progress = ref<DownloadProgress>({ downloaded_bytes: 0, total_bytes: 0, percent: 0 })
const errorMessage = ref('')
const showConfirmModal = ref(false)
const installerPath = ref('')
let progressListener: Promise<Unlisten | null> | null = null

const isChecking = computed(() => status.value === 'checking')
const isDownloading = computed(() => status.value === 'downloading')
const isReadyToInstall = computed(() => status.value === 'ready')
const isAvailable = computed(() => status.value === 'available')
const hasDownloadedInstaller = computed(() => installerPath.value !== '')
const canCheckForUpdates = computed(
  () =>
    !['checking', 'downloading', 'ready', 'installing'].includes(status.value) &&
    !hasDownloadedInstaller.value &&
    !showConfirmModal.value,
)

function errorText(error: unknown, fallback: string): string {
  return typeof error === 'string' ? error : fallback
}

// Attached once per page, on the first check or download.
function attachProgressListener(): Promise<Unlisten | null> {
  progressListener ??= listen<DownloadProgress>('update-download-progress', (event) => {
    progress.value = event.payload
    if (status.value !== 'downloading' && status.value !== 'ready') status.value = 'downloading'
  }).catch((error: unknown) => {
    console.error('[useUpdater] Failed to attach progress event listener:', error)
    return null
  })
  return progressListener
}

async function checkForUpdates(silent = false): Promise<CheckOutcome> {
  if (!canCheckForUpdates.value)
    return { hasUpdate: false, latestVersion: latestVersion.value || currentVersion.value, skipped: true }
  const before = status.value
  status.value = 'checking'
  errorMessage.value = ''
  try {
    await attachProgressListener()
    const result = await checkAppUpdate()
    if (result.current_version) currentVersion.value = result.current_version
    latestVersion.value = result.latest_version ?? ''
    notes.value = result.notes ?? ''
    pubDate.value = result.pub_date ?? ''
    downloadUrl.value = result.download_url ?? ''
    if (result.has_update) {
      status.value = 'available'
      if (!silent) showConfirmModal.value = true
      return { hasUpdate: true, latestVersion: latestVersion.value }
    }
    status.value = 'idle'
    return { hasUpdate: false, latestVersion: latestVersion.value }
  } catch (error) {
    console.error('[useUpdater] check_app_update failed:', error)
    errorMessage.value = errorText(error, 'Check update error')
    status.value = before
    if (!silent) throw error
    return { hasUpdate: false, latestVersion: currentVersion.value }
  }
}

async function startDownload(): Promise<void> {
  if (!downloadUrl.value) {
    console.error('[useUpdater] No downloadUrl resolved')
    return
  }
  showConfirmModal.value = false
  status.value = 'downloading'
  errorMessage.value = ''
  installerPath.value = ''
  progress.value = { downloaded_bytes: 0, total_bytes: 0, percent: 0 }
  try {
    await attachProgressListener()
    installerPath.value = await downloadAppUpdate({
      downloadUrl: downloadUrl.value,
      version: latestVersion.value || 'latest',
    })
    status.value = 'ready'
  } catch (error) {
    console.error('[useUpdater] Download failed:', error)
    errorMessage.value = errorText(error, 'Download failed')
    status.value = 'error'
    throw error
  }
}

async function installAndRestart(): Promise<void> {
  if (!installerPath.value) {
    console.error('[useUpdater] No downloaded installer available to run')
    return
  }
  status.value = 'installing'
  try {
    await askInstall({ installerPath: installerPath.value })
  } catch (error) {
    console.error('[useUpdater] install_and_restart failed:', error)
    errorMessage.value = errorText(error, 'Install failed')
    status.value = 'error'
    throw error
  }
}

function closeConfirmModal(): void {
  showConfirmModal.value = false
}

export function formatBytes(bytes: number): string {
  if (!(bytes > 0)) return '0 MB'
  return `${(bytes / BYTES_PER_MB).toFixed(1)} MB`
}

export function useUpdater() {
  return {
    status,
    currentVersion,
    latestVersion,
    downloadUrl,
    notes,
    pubDate,
    progress,
    errorMessage,
    showConfirmModal,
    isChecking,
    isDownloading,
    isReadyToInstall,
    isAvailable,
    hasDownloadedInstaller,
    canCheckForUpdates,
    checkForUpdates,
    startDownload,
    installAndRestart,
    closeConfirmModal,
    formatBytes,
  }
}

export function resetUpdaterForTests(): void {
  status.value = 'idle'
  currentVersion.value = APP_VERSION
  latestVersion.value = ''
  downloadUrl.value = ''
  notes.value = ''
  pubDate.value = ''
  progress.value = { downloaded_bytes: 0, total_bytes: 0, percent: 0 }
  errorMessage.value = ''
  showConfirmModal.value = false
  installerPath.value = ''
  progressListener = null
}
