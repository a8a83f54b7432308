import { flushPromises, mount } from '@vue/test-utils'
import { afterEach, describe, expect, it } from 'vitest'
import { setBridge } from '../bridge'
import { createHarness } from '../bridge/harness'
import App from './App.vue'

afterEach(() => setBridge(null))

describe('App', () => {
  it('shows the core version, hears core events and lets go of them when unmounted', async () => {
    const harness = createHarness({ get_app_version: () => '0.2.72', show_overlay: () => null })
    setBridge(harness.bridge)
    const wrapper = mount(App)
    await flushPromises()
    expect(wrapper.get('[data-testid="version"]').text()).toBe('v0.2.72')
    expect(harness.calls.map((c) => c.command)).toContain('show_overlay')

    harness.emitFromCore('tray-show-dashboard', null)
    await flushPromises()
    expect(wrapper.get('[data-testid="last-event"]').text()).toBe('tray-show-dashboard')

    wrapper.unmount()
    expect(harness.listenerCount('tray-show-dashboard')).toBe(0)
  })
})
