import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http'
import type { AddressInfo } from 'node:net'
import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { setPageLocale } from '../boot/i18n'
import BoardDamageBadge from './BoardDamageBadge.vue'
import MulliganBoardOverlay from './MulliganBoardOverlay.vue'
import { fetchMulliganStats, mulliganIdSet, type MulliganStat } from './mulliganStats'
import { idleDamage, type BoardDamage } from './snapshot'

const mounted: VueWrapper[] = []

function damage(overrides: Partial<BoardDamage> = {}): BoardDamage {
  return { ...idleDamage(), ...overrides }
}

function badge(props: { damage: BoardDamage; isPlayer: boolean }): VueWrapper {
  const wrapper = mount(BoardDamageBadge, { props, attachTo: document.body })
  mounted.push(wrapper)
  return wrapper
}

// A loopback stand-in for the maker's API server.
interface ApiServer {
  base: string
  requests: string[]
  close(): Promise<void>
}

async function apiServer(handler: (request: IncomingMessage, response: ServerResponse) => void): Promise<ApiServer> {
  const requests: string[] = []
  const open = new Set<ServerResponse>()
  const server: Server = createServer((request, response) => {
    // The test page's fetch asks before every cross-origin request.
    if (request.method === 'OPTIONS') {
      response.writeHead(204, { 'access-control-allow-origin': '*', 'access-control-allow-methods': 'GET' })
      response.end()
      return
    }
    requests.push(request.url ?? '')
    open.add(response)
    response.on('close', () => open.delete(response))
    handler(request, response)
  })
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', () => done()))
  const { port } = server.address() as AddressInfo
  return {
    base: `http://127.0.0.1:${port}`,
    requests,
    close: () =>
      new Promise<void>((done) => {
        for (const response of open) response.destroy()
        server.close(() => done())
      }),
  }
}

function answerJson(body: unknown, status = 200) {
  return (_request: IncomingMessage, response: ServerResponse) => {
    response.writeHead(status, { 'content-type': 'application/json', 'access-control-allow-origin': '*' })
    response.end(JSON.stringify(body))
  }
}

function pointApiAt(base: string): void {
  document.head.querySelector('meta[name="tarnwick:api-base"]')?.remove()
  const meta = document.createElement('meta')
  meta.name = 'tarnwick:api-base'
  meta.content = base
  document.head.appendChild(meta)
}

let server: ApiServer | null = null

beforeEach(() => setPageLocale('zh-CN'))

afterEach(async () => {
  mounted.splice(0).forEach((wrapper) => wrapper.unmount())
  await server?.close()
  server = null
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('board damage badge', () => {
  it('shows the player\'s lethal face damage, its hover line and the plain attack otherwise', async () => {
    const lethal = badge({ damage: damage({ is_lethal: true, available_face_damage: 26, total_board_attack: 30, lethal_diff: 4 }), isPlayer: true })
    expect(lethal.text()).toBe('26 LETHAL!')
    expect(lethal.get('[data-testid="damage-tag"]').text()).toBe('LETHAL!')
    expect(lethal.classes()).toContain('damage-badge--lethal')
    await lethal.trigger('mouseenter')
    expect(lethal.get('[data-testid="damage-lethal-line"]').text()).toBe('已达斩杀线:+4')

    const short = badge({ damage: damage({ total_board_attack: 12, minion_total_attack: 9, hero_attack: 3, lethal_diff: -6 }), isPlayer: true })
    expect(short.get('[data-testid="damage-value"]').text()).toBe('12')
    await short.trigger('mouseenter')
    expect(short.get('[data-testid="damage-detail"]').text()).toBe('我方场攻伤害12随从伤害:9英雄/武器:3距离斩杀:-6')
  })

  it.each([
    { lethal_diff: 0, line: '距离斩杀:+0' },
    { lethal_diff: -6, line: '距离斩杀:-6' },
  ])('writes a difference of $lethal_diff as "$line"', async ({ lethal_diff, line }) => {
    const wrapper = badge({ damage: damage({ lethal_diff }), isPlayer: true })
    await wrapper.trigger('mouseenter')
    expect(wrapper.get('[data-testid="damage-lethal-line"]').text()).toBe(line)
  })

  it('never calls the opponent\'s board lethal; a taunt that blocks lethal is named', async () => {
    const opponent = badge({ damage: damage({ is_lethal: true, available_face_damage: 26, total_board_attack: 18 }), isPlayer: false })
    expect(opponent.text()).toBe('18')
    expect(opponent.classes()).toContain('damage-badge--opponent')
    await opponent.trigger('mouseenter')
    expect(opponent.get('[data-testid="damage-detail"]').text()).toContain('敌方场攻伤害')
    expect(opponent.get('[data-testid="damage-lethal-line"]').text()).toBe('距离斩杀:+0')

    const blocked = badge({ damage: damage({ total_board_attack: 9, lethal_blocked_by_taunt: true }), isPlayer: true })
    expect(blocked.get('[data-testid="damage-tag"]').text()).toBe('嘲讽')
  })
})

function stat(keepRate: number | null, totalOffered = 100): MulliganStat {
  return {
    card_id: 'X',
    total_offered: totalOffered,
    total_kept: 0,
    keep_rate: keepRate,
    keep_win_rate: 0.5,
    replace_win_rate: 0.5,
    recommendation: null,
    times_played: null,
    is_real_data: true,
    is_fallback: false,
  }
}

const offered = (...ids: string[]) => ids.map((card_id, i) => ({ entity_id: 10 + i, card_id }))

describe('mulligan overlay', () => {
  function overlay(cards: ReturnType<typeof offered>, mulliganStats: Record<string, MulliganStat>): VueWrapper {
    const wrapper = mount(MulliganBoardOverlay, { props: { cards, mulliganStats }, attachTo: document.body })
    mounted.push(wrapper)
    return wrapper
  }

  it('puts a keep rate over each of three offered cards at the game\'s card positions', () => {
    const wrapper = overlay(offered('A', 'B', 'C'), { A: stat(0.62), B: stat(0.375), C: stat(1) })
    const badges = wrapper.findAll('[data-testid="keep-badge"]')
    expect(badges.map((b) => b.attributes('aria-label'))).toEqual(['留牌率 62%', '留牌率 38%', '留牌率 100%'])
    expect(badges.map((b) => b.attributes('style'))).toEqual([
      expect.stringContaining('left: calc(50% + -31.48vh)'),
      expect.stringContaining('left: calc(50% + 0.00vh)'),
      expect.stringContaining('left: calc(50% + 31.48vh)'),
    ])
  })

  it('places four cards at ±11.81 and ±35.42 of the height', () => {
    const wrapper = overlay(offered('A', 'B', 'C', 'D'), { A: stat(0.5), B: stat(0.5), C: stat(0.5), D: stat(0.5) })
    const lefts = wrapper.findAll('[data-testid="keep-badge"]').map((b) => /calc\(50% \+ (-?[\d.]+)vh\)/.exec(b.attributes('style') ?? '')?.[1])
    expect(lefts).toEqual(['-35.42', '-11.81', '11.81', '35.42'])
  })

  it.each([
    { what: 'two offered cards', cards: offered('A', 'B'), stats: { A: stat(0.5), B: stat(0.5) }, badges: 0 },
    { what: 'five offered cards', cards: offered('A', 'B', 'C', 'D', 'E'), stats: { A: stat(0.5) }, badges: 0 },
    { what: 'no card ever offered', cards: offered('A', 'B', 'C'), stats: { A: stat(0.5, 0), B: stat(0.4) }, badges: 1 },
    { what: 'a keep rate over 1', cards: offered('A', 'B', 'C'), stats: { A: stat(1.2), B: stat(null), C: stat(0.3) }, badges: 1 },
  ])('with $what shows $badges badges', ({ cards, stats, badges }) => {
    const wrapper = overlay(cards, stats as Record<string, MulliganStat>)
    expect(wrapper.findAll('[data-testid="keep-badge"]')).toHaveLength(badges)
    expect(wrapper.find('[data-testid="mulligan-overlay"]').exists()).toBe(badges > 0)
  })
})

describe('mulligan statistics request', () => {
  it('asks for every id and its CORE_ twin, and files each answer under both', async () => {
    server = await apiServer(
      answerJson({
        stats: {
          EX1_608: { card_name: '巫师学徒', total_offered: 40, total_kept: 30, keep_rate: 0.75 },
          CORE_CS2_029: { total_offered: 10, keep_rate: 0.2, keep_win_rate: 0.61 },
          TSC_052: null,
        },
        generated_at: 1,
      }),
    )
    pointApiAt(server.base)
    expect(mulliganIdSet(['EX1_608', 'CORE_CS2_029', '', 'CS2_029', 'EX1_608'])).toEqual([
      'EX1_608',
      'CORE_EX1_608',
      'CORE_CS2_029',
      'CS2_029',
    ])
    const stats = await fetchMulliganStats('MAGE', 'UNKNOWN', ['EX1_608', 'CORE_CS2_029', 'TSC_052'])
    expect(server.requests).toEqual([
      '/api/v1/mulligan/stats?player_class=MAGE&card_ids=EX1_608,CORE_EX1_608,CORE_CS2_029,CS2_029,TSC_052,CORE_TSC_052',
    ])
    expect(Object.keys(stats).sort()).toEqual(['CORE_CS2_029', 'CORE_EX1_608', 'CS2_029', 'EX1_608'])
    expect(stats.CORE_EX1_608).toMatchObject({ card_id: 'EX1_608', card_name: '巫师学徒', keep_rate: 0.75, recommendation: 'KEEP' })
    expect(stats.CS2_029).toMatchObject({
      card_id: 'CORE_CS2_029',
      total_kept: 0,
      keep_win_rate: 0.61,
      replace_win_rate: 0.5,
      recommendation: 'REPLACE',
      times_played: null,
      is_real_data: true,
      is_fallback: false,
    })
  })

  it('answers an empty map for a failing status without a log line, and asks nothing for no ids', async () => {
    server = await apiServer(answerJson({ error: 'busy' }, 503))
    pointApiAt(server.base)
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    expect(await fetchMulliganStats('MAGE', null, [])).toEqual({})
    expect(server.requests).toHaveLength(0)
    expect(await fetchMulliganStats(null, null, ['A'])).toEqual({})
    expect(server.requests).toEqual(['/api/v1/mulligan/stats?card_ids=A,CORE_A'])
    expect(log).not.toHaveBeenCalled()
  })

  it('gives up on a server that does not answer within 6 s, with one log line', async () => {
    server = await apiServer(() => {})
    pointApiAt(server.base)
    const log = vi.spyOn(console, 'log').mockImplementation(() => {})
    const started = Date.now()
    const stats = await fetchMulliganStats('MAGE', null, ['A'])
    const waited = Date.now() - started
    expect(stats).toEqual({})
    expect(server.requests).toHaveLength(1)
    expect(waited).toBeGreaterThanOrEqual(5900)
    expect(log).toHaveBeenCalledTimes(1)
    expect(log.mock.calls[0][0]).toBe('[Telemetry] Failed to fetch mulligan stats from server:')
  })
})
