// The disenchant wizard: the plan it was opened with, its mode ("assist"
// steps through the cards with the player), the core's progress reports and
// the calls that start, advance, skip and cancel it. Each card's name goes to
// the clipboard as the wizard reaches it, for the game's search box.
import { markRaw, ref, shallowRef } from 'vue'
import { advanceAssist, cancelDisenchant, skipAssist, startDisenchant } from '../bridge/api'
import type { AutomationProgress, DisenchantPlan } from '../bridge/types'
import { EMPTY_PLAN, type Collection } from './useCollection'
import { english, writeClipboard } from './useShellPages'
import type { ShowToast } from './useToast'

const TEXT_WIZARD_STARTING = { zh: '正在启动智能清单导航向导...', en: 'Starting smart disenchant wizard...' }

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

export function useDisenchantWizard(collection: Collection, showToast: ShowToast) {
  const wizardOpen = ref(false)
  // A plan of thousands of cards, handed on whole (see useCollection).
  const wizardPlan = shallowRef<DisenchantPlan>({ ...EMPTY_PLAN })
  const wizardMode = ref('assist')
  const progress = ref<AutomationProgress>(idleProgress('assist'))

  function openWizard(next: DisenchantPlan, nextMode = 'assist'): void {
    wizardPlan.value = markRaw(next)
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
      await startDisenchant({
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
    advanceAssist().catch((error: unknown) => console.error('Advance assist error:', error))
  }

  function skipWizardCard(): void {
    skipAssist().catch((error: unknown) => console.error('Skip assist error:', error))
  }

  function endWizard(cancel: boolean): void {
    const gained = progress.value.current_step > 0 && progress.value.gained_dust > 0
    wizardOpen.value = false
    progress.value = idleProgress(wizardMode.value)
    if (cancel) cancelDisenchant().catch((error: unknown) => console.error('Cancel disenchant error:', error))
    if (gained)
      collection
        .loadCollection(false)
        .catch((error: unknown) => console.error(cancel ? 'Post-cancel refresh error:' : 'Post-wizard refresh error:', error))
  }

  const cancelWizard = () => endWizard(true)
  const closeWizard = () => endWizard(false)

  function onAutomationProgress(payload: AutomationProgress): void {
    if (!wizardOpen.value && !payload.is_active) return
    progress.value = payload
    const name = english() && payload.current_card_name_en ? payload.current_card_name_en : payload.current_card_name
    if (name) writeClipboard(name).catch((error: unknown) => console.error('[App] Auto-copy card name error:', error))
  }

  return {
    wizardOpen,
    wizardPlan,
    wizardMode,
    progress,
    openWizard,
    confirmWizard,
    advanceWizard,
    skipWizardCard,
    cancelWizard,
    closeWizard,
    onAutomationProgress,
  }
}

export type DisenchantWizard = ReturnType<typeof useDisenchantWizard>
